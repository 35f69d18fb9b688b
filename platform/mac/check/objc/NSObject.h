// Check-only declarations (see ../README.md): the root class and the NSObject protocol.
#ifndef QUORVEL_CHECK_OBJC_NSOBJECT_H_
#define QUORVEL_CHECK_OBJC_NSOBJECT_H_

#include <objc/objc.h>

// objc/NSObjCRuntime.h (64-bit)
typedef long NSInteger;
typedef unsigned long NSUInteger;

#pragma clang assume_nonnull begin

@class NSString;

// objc/NSObject.h
@protocol NSObject
- (BOOL)isEqual:(id)object;
- (BOOL)isKindOfClass:(Class)aClass;
@property(readonly, copy) NSString *description;
@end

// objc/NSObject.h
__attribute__((objc_root_class))
@interface NSObject<NSObject>
+ (instancetype)alloc;
+ (instancetype)new;
+ (Class)class;
- (instancetype)init;
- (id)copy;
@end

#pragma clang assume_nonnull end

#endif  // QUORVEL_CHECK_OBJC_NSOBJECT_H_
