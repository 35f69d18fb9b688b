// Check-only declarations (see ../README.md): the Foundation API that platform/mac uses.
#ifndef QUORVEL_CHECK_FOUNDATION_FOUNDATION_H_
#define QUORVEL_CHECK_FOUNDATION_FOUNDATION_H_

#include <objc/NSObject.h>
#include <os/availability.h>
#include <stdint.h>

// Foundation/NSObjCRuntime.h
#define NS_ASSUME_NONNULL_BEGIN _Pragma("clang assume_nonnull begin")
#define NS_ASSUME_NONNULL_END _Pragma("clang assume_nonnull end")
#define FOUNDATION_EXPORT extern "C"
#define NS_RETURNS_INNER_POINTER __attribute__((objc_returns_inner_pointer))
#define NS_DESIGNATED_INITIALIZER __attribute__((objc_designated_initializer))
#define NS_UNAVAILABLE __attribute__((unavailable))
// Foundation/NSObjCRuntime.h (through CoreFoundation/CFAvailability.h), in their C++ forms: an
// NS_ENUM is an enumeration with a fixed underlying type; an NS_OPTIONS type is the integer type
// itself, its values the enumerators of an unnamed enumeration.
#define NS_ENUM(_type, _name) \
  enum _name : _type _name;   \
  enum _name : _type
#define NS_OPTIONS(_type, _name) \
  _type _name;                   \
  enum : _name
#define NS_ERROR_ENUM(_domain, _name) \
  enum _name : NSInteger _name;       \
  enum __attribute__((ns_error_domain(_domain))) _name : NSInteger

NS_ASSUME_NONNULL_BEGIN

@class NSData, NSDictionary<KeyType, ObjectType>, NSURL;

// Foundation/NSObject.h
@protocol NSCopying
@end
@protocol NSMutableCopying
@end
@protocol NSCoding
@end
@protocol NSSecureCoding <NSCoding>
@end

// Foundation/NSEnumerator.h
typedef struct {
  unsigned long state;
  id __unsafe_unretained _Nullable *_Nullable itemsPtr;
  unsigned long *_Nullable mutationsPtr;
  unsigned long extra[5];
} NSFastEnumerationState;

// Foundation/NSEnumerator.h
@protocol NSFastEnumeration
- (NSUInteger)countByEnumeratingWithState:(NSFastEnumerationState *)state
                                  objects:(id __unsafe_unretained _Nullable[_Nonnull])buffer
                                    count:(NSUInteger)len;
@end

// Foundation/NSString.h
typedef NSUInteger NSStringEncoding;
enum : NSStringEncoding { NSUTF8StringEncoding = 4 };

// Foundation/NSString.h
@interface NSString : NSObject <NSCopying, NSMutableCopying, NSSecureCoding>
@property(readonly) NSUInteger length;
+ (nullable instancetype)stringWithUTF8String:(const char *)nullTerminatedCString;
- (nullable instancetype)initWithBytes:(const void *)bytes
                                length:(NSUInteger)len
                              encoding:(NSStringEncoding)encoding;
- (nullable NSData *)dataUsingEncoding:(NSStringEncoding)encoding;
- (BOOL)isEqualToString:(NSString *)aString;
@property(nullable, readonly) const char *UTF8String NS_RETURNS_INNER_POINTER;
@end

// Foundation/NSData.h
@interface NSData : NSObject <NSCopying, NSMutableCopying, NSSecureCoding>
@property(readonly) NSUInteger length;
@property(readonly) const void *bytes NS_RETURNS_INNER_POINTER;
+ (instancetype)dataWithBytes:(nullable const void *)bytes length:(NSUInteger)length;
@end

// Foundation/NSValue.h
@interface NSValue : NSObject <NSCopying, NSSecureCoding>
@end

// Foundation/NSValue.h
@interface NSNumber : NSValue
+ (NSNumber *)numberWithDouble:(double)value;
+ (NSNumber *)numberWithBool:(BOOL)value;
@property(readonly) double doubleValue;
@property(readonly) BOOL boolValue;
@property(readonly) unsigned int unsignedIntValue;
@end

// Foundation/NSArray.h
@interface NSArray<__covariant ObjectType>
    : NSObject <NSCopying, NSMutableCopying, NSSecureCoding, NSFastEnumeration>
@property(readonly) NSUInteger count;
// What an array literal (@[...]) calls.
+ (instancetype)arrayWithObjects:(const ObjectType _Nonnull[_Nonnull])objects count:(NSUInteger)cnt;
@end

// Foundation/NSArray.h
@interface NSMutableArray<ObjectType> : NSArray <ObjectType>
- (void)addObject:(ObjectType)anObject;
- (void)removeObject:(ObjectType)anObject;
+ (instancetype)arrayWithCapacity:(NSUInteger)numItems;
@end

// Foundation/NSSet.h
@interface NSSet<__covariant ObjectType>
    : NSObject <NSCopying, NSMutableCopying, NSSecureCoding, NSFastEnumeration>
@property(readonly) NSUInteger count;
+ (instancetype)setWithArray:(NSArray<ObjectType> *)array;
@end

// Foundation/NSDictionary.h
@interface NSDictionary<__covariant KeyType, __covariant ObjectType>
    : NSObject <NSCopying, NSMutableCopying, NSSecureCoding, NSFastEnumeration>
@property(readonly) NSUInteger count;
- (nullable ObjectType)objectForKey:(KeyType)aKey;
// What a dictionary literal (@{...}) calls.
+ (instancetype)dictionaryWithObjects:(const ObjectType _Nonnull[_Nullable])objects
                              forKeys:(const KeyType<NSCopying> _Nonnull[_Nullable])keys
                                count:(NSUInteger)cnt;
@end

// Foundation/NSDictionary.h
@interface NSMutableDictionary<KeyType, ObjectType> : NSDictionary <KeyType, ObjectType>
- (void)setObject:(ObjectType)anObject forKey:(KeyType<NSCopying>)aKey;
+ (instancetype)dictionaryWithCapacity:(NSUInteger)numItems;
@end

// Foundation/NSDate.h
typedef double NSTimeInterval;

// Foundation/NSDate.h
@interface NSDate : NSObject <NSCopying, NSSecureCoding>
@property(readonly) NSTimeInterval timeIntervalSince1970;
+ (instancetype)dateWithTimeIntervalSinceNow:(NSTimeInterval)secs;
+ (instancetype)dateWithTimeIntervalSince1970:(NSTimeInterval)secs;
@end

// Foundation/NSThread.h
@interface NSThread : NSObject
@property(class, readonly) BOOL isMainThread;
@end

// Foundation/NSRunLoop.h: the main run loop drains the main dispatch queue.
typedef NSString *NSRunLoopMode;
FOUNDATION_EXPORT NSRunLoopMode const NSDefaultRunLoopMode;
@interface NSRunLoop : NSObject
@property(class, readonly, strong) NSRunLoop *mainRunLoop;
- (BOOL)runMode:(NSRunLoopMode)mode beforeDate:(NSDate *)limitDate;
@end

// Foundation/NSNotification.h
@interface NSNotification : NSObject <NSCopying, NSCoding>
@property(nullable, readonly, copy) NSDictionary *userInfo;
@end

// Foundation/NSURL.h
@interface NSURL : NSObject <NSSecureCoding, NSCopying>
+ (NSURL *)fileURLWithPath:(NSString *)path isDirectory:(BOOL)isDir;
+ (NSURL *)fileURLWithPath:(NSString *)path;
+ (nullable instancetype)URLWithString:(NSString *)URLString;
@property(nullable, readonly, copy) NSString *path;
@property(nullable, readonly, copy) NSString *absoluteString;
@end

// Foundation/NSError.h
typedef NSString *NSErrorDomain;
typedef NSString *NSErrorUserInfoKey;
FOUNDATION_EXPORT NSErrorDomain const NSCocoaErrorDomain;
FOUNDATION_EXPORT NSErrorDomain const NSPOSIXErrorDomain;
FOUNDATION_EXPORT NSErrorUserInfoKey const NSUnderlyingErrorKey;

// Foundation/NSError.h
@interface NSError : NSObject <NSCopying, NSSecureCoding>
@property(readonly, copy) NSErrorDomain domain;
@property(readonly) NSInteger code;
@property(readonly, copy) NSDictionary<NSErrorUserInfoKey, id> *userInfo;
@property(readonly, copy) NSString *localizedDescription;
+ (instancetype)errorWithDomain:(NSErrorDomain)domain
                           code:(NSInteger)code
                       userInfo:(nullable NSDictionary<NSErrorUserInfoKey, id> *)dict;
@end

// Foundation/FoundationErrors.h
enum : NSInteger { NSFileNoSuchFileError = 4 };

// Foundation/NSFileManager.h
@interface NSFileManager : NSObject
@property(class, readonly, strong) NSFileManager *defaultManager;
@property(readonly, copy) NSURL *homeDirectoryForCurrentUser API_AVAILABLE(macos(10.12));
- (BOOL)fileExistsAtPath:(NSString *)path;
- (BOOL)removeItemAtPath:(NSString *)path error:(NSError **)error;
@end

// Foundation/NSBundle.h
@interface NSBundle : NSObject
@property(class, readonly, strong) NSBundle *mainBundle;
- (nullable instancetype)initWithURL:(NSURL *)url;
@property(readonly, copy) NSURL *bundleURL;
@property(nullable, readonly, copy) NSURL *executableURL;
@property(nullable, readonly, copy) NSString *bundleIdentifier;
- (nullable id)objectForInfoDictionaryKey:(NSString *)key;
@end

// Foundation/NSFileHandle.h
@interface NSFileHandle : NSObject <NSSecureCoding>
@property(readonly, copy) NSData *availableData;
@property(nullable, copy) void (^readabilityHandler)(NSFileHandle *);
@end

// Foundation/NSFileHandle.h
@interface NSPipe : NSObject
+ (NSPipe *)pipe;
@property(readonly, retain) NSFileHandle *fileHandleForReading;
@end

// Foundation/NSTask.h
typedef NS_ENUM(NSInteger, NSTaskTerminationReason) {
  NSTaskTerminationReasonExit = 1,
  NSTaskTerminationReasonUncaughtSignal = 2,
};
@interface NSTask : NSObject
- (instancetype)init NS_DESIGNATED_INITIALIZER;
@property(nullable, copy) NSURL *executableURL API_AVAILABLE(macos(10.13));
@property(nullable, copy) NSArray<NSString *> *arguments;
@property(nullable, retain) id standardOutput;
@property(nullable, retain) id standardError;
- (BOOL)launchAndReturnError:(out NSError **_Nullable)error API_AVAILABLE(macos(10.13));
- (void)terminate;
@property(readonly) int processIdentifier;
@property(nullable, copy) void (^terminationHandler)(NSTask *);
@property(readonly) int terminationStatus;
@property(readonly) NSTaskTerminationReason terminationReason;
@end

// Foundation/NSUserDefaults.h
@interface NSUserDefaults : NSObject
@property(class, readonly, strong) NSUserDefaults *standardUserDefaults;
- (nullable instancetype)initWithSuiteName:(nullable NSString *)suitename
    API_AVAILABLE(macos(10.9));
- (void)removePersistentDomainForName:(NSString *)domainName;
- (nullable id)objectForKey:(NSString *)defaultName;
- (void)setObject:(nullable id)value forKey:(NSString *)defaultName;
- (void)removeObjectForKey:(NSString *)defaultName;
- (nullable NSDictionary<NSString *, id> *)persistentDomainForName:(NSString *)domainName;
- (BOOL)synchronize;
@end

NS_ASSUME_NONNULL_END

#endif  // QUORVEL_CHECK_FOUNDATION_FOUNDATION_H_
