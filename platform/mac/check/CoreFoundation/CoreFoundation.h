// Check-only declarations (see ../README.md): the Core Foundation types the layer uses.
#ifndef QUORVEL_CHECK_COREFOUNDATION_COREFOUNDATION_H_
#define QUORVEL_CHECK_COREFOUNDATION_COREFOUNDATION_H_

#include <stdint.h>

// MacTypes.h
typedef unsigned char Boolean;
typedef int32_t SInt32;
typedef SInt32 OSStatus;

// CoreFoundation/CFBase.h
typedef const void *CFTypeRef;
typedef unsigned long CFTypeID;

// CoreFoundation/CFURL.h: toll-free bridged with NSURL.
typedef const struct __attribute__((objc_bridge(NSURL))) __CFURL *CFURLRef;

// CoreFoundation/CFBase.h: toll-free bridged with NSString.
typedef const struct __attribute__((objc_bridge(NSString))) __CFString *CFStringRef;

// CoreFoundation/CFDictionary.h: toll-free bridged with NSDictionary.
typedef const struct __attribute__((objc_bridge(NSDictionary))) __CFDictionary *CFDictionaryRef;

extern "C" {

// CoreFoundation/CFBase.h
CFTypeID CFGetTypeID(CFTypeRef _Nonnull cf);
void CFRelease(CFTypeRef _Nonnull cf);

// CoreFoundation/CFNumber.h
CFTypeID CFBooleanGetTypeID(void);

}  // extern "C"

#endif  // QUORVEL_CHECK_COREFOUNDATION_COREFOUNDATION_H_
