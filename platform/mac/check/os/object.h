// Check-only declarations (see ../README.md): how os and dispatch objects are Objective-C
// objects under ARC.
#ifndef QUORVEL_CHECK_OS_OBJECT_H_
#define QUORVEL_CHECK_OS_OBJECT_H_

#include <objc/NSObject.h>

// os/object.h: OS_OBJECT_DECL_CLASS(name) declares the protocol OS_name and name_t, a pointer to
// an NSObject that conforms to it; ARC retains and releases these objects.
#define OS_OBJECT_DECL_CLASS(name) \
  @protocol OS_                    \
  ##name<NSObject> @end            \
  typedef NSObject<OS_##name> *__attribute__((objc_independent_class)) name##_t

// os/object.h
#define OS_OBJECT_DECL_SUBCLASS(name, super) \
  @protocol OS_                              \
  ##name<OS_##super> @end                    \
  typedef NSObject<OS_##name> *__attribute__((objc_independent_class)) name##_t

#endif  // QUORVEL_CHECK_OS_OBJECT_H_
