// Check-only declarations (see ../README.md): the UserNotifications API that platform/mac uses.
#ifndef QUORVEL_CHECK_USERNOTIFICATIONS_USERNOTIFICATIONS_H_
#define QUORVEL_CHECK_USERNOTIFICATIONS_USERNOTIFICATIONS_H_

#include <Foundation/Foundation.h>

NS_ASSUME_NONNULL_BEGIN

// UserNotifications/UNError.h
FOUNDATION_EXPORT NSString *const UNErrorDomain;

// UserNotifications/UNError.h
typedef NS_ERROR_ENUM(UNErrorDomain, UNErrorCode){
    UNErrorCodeNotificationsNotAllowed = 1,
};

// UserNotifications/UNNotificationSound.h
@interface UNNotificationSound : NSObject <NSCopying, NSSecureCoding>
@property(class, readonly, copy) UNNotificationSound *defaultSound;
- (instancetype)init NS_UNAVAILABLE;
@end

// UserNotifications/UNNotificationContent.h
@interface UNNotificationContent : NSObject <NSCopying, NSMutableCopying, NSSecureCoding>
@property(readonly, copy) NSString *threadIdentifier;
@property(readonly, copy) NSString *title;
@property(readonly, copy) NSString *body;
@property(readonly, copy, nullable) UNNotificationSound *sound;
@property(readonly, copy) NSDictionary *userInfo;
@end

// UserNotifications/UNNotificationContent.h
@interface UNMutableNotificationContent : UNNotificationContent
@property(copy) NSString *threadIdentifier;
@property(copy) NSString *title;
@property(copy) NSString *body;
@property(copy, nullable) UNNotificationSound *sound;
@property(copy) NSDictionary *userInfo;
@end

// UserNotifications/UNNotificationTrigger.h
@interface UNNotificationTrigger : NSObject <NSCopying, NSSecureCoding>
@property(readonly) BOOL repeats;
- (instancetype)init NS_UNAVAILABLE;
@end

// UserNotifications/UNNotificationTrigger.h: raises an exception for an interval that is not
// greater than 0, or less than 60 seconds when repeating.
@interface UNTimeIntervalNotificationTrigger : UNNotificationTrigger
@property(readonly) NSTimeInterval timeInterval;
+ (instancetype)triggerWithTimeInterval:(NSTimeInterval)timeInterval repeats:(BOOL)repeats;
@end

// UserNotifications/UNNotificationRequest.h
@interface UNNotificationRequest : NSObject <NSCopying, NSSecureCoding>
@property(readonly, copy) NSString *identifier;
@property(readonly, copy) UNNotificationContent *content;
@property(readonly, copy, nullable) UNNotificationTrigger *trigger;
+ (instancetype)requestWithIdentifier:(NSString *)identifier
                              content:(UNNotificationContent *)content
                              trigger:(nullable UNNotificationTrigger *)trigger;
- (instancetype)init NS_UNAVAILABLE;
@end

// UserNotifications/UNNotification.h
@interface UNNotification : NSObject <NSCopying, NSSecureCoding>
@property(readonly, copy) NSDate *date;
@property(readonly, copy) UNNotificationRequest *request;
- (instancetype)init NS_UNAVAILABLE;
@end

// UserNotifications/UNNotificationResponse.h
@interface UNNotificationResponse : NSObject <NSCopying, NSSecureCoding>
@property(readonly, copy) UNNotification *notification;
@property(readonly, copy) NSString *actionIdentifier;
- (instancetype)init NS_UNAVAILABLE;
@end

// UserNotifications/UNNotificationSettings.h
typedef NS_ENUM(NSInteger, UNAuthorizationStatus) {
  UNAuthorizationStatusNotDetermined = 0,
  UNAuthorizationStatusDenied,
  UNAuthorizationStatusAuthorized,
  UNAuthorizationStatusProvisional,
};

// UserNotifications/UNNotificationSettings.h
@interface UNNotificationSettings : NSObject <NSCopying, NSSecureCoding>
@property(readonly) UNAuthorizationStatus authorizationStatus;
- (instancetype)init NS_UNAVAILABLE;
@end

// UserNotifications/UNUserNotificationCenter.h
typedef NS_OPTIONS(NSUInteger, UNAuthorizationOptions) {
  UNAuthorizationOptionBadge = (1 << 0),
  UNAuthorizationOptionSound = (1 << 1),
  UNAuthorizationOptionAlert = (1 << 2),
};

// UserNotifications/UNUserNotificationCenter.h
typedef NS_OPTIONS(NSUInteger, UNNotificationPresentationOptions) {
  UNNotificationPresentationOptionBadge = (1 << 0),
  UNNotificationPresentationOptionSound = (1 << 1),
  UNNotificationPresentationOptionList = (1 << 3),
  UNNotificationPresentationOptionBanner = (1 << 4),
};
static const UNNotificationPresentationOptions UNNotificationPresentationOptionNone = 0;

@protocol UNUserNotificationCenterDelegate;

// UserNotifications/UNUserNotificationCenter.h: completion handlers run on a background queue.
@interface UNUserNotificationCenter : NSObject
@property(nullable, weak) id<UNUserNotificationCenterDelegate> delegate;
+ (UNUserNotificationCenter *)currentNotificationCenter;
- (instancetype)init NS_UNAVAILABLE;
- (void)requestAuthorizationWithOptions:(UNAuthorizationOptions)options
                      completionHandler:
                          (void (^)(BOOL granted, NSError *_Nullable error))completionHandler;
- (void)getNotificationSettingsWithCompletionHandler:
    (void (^)(UNNotificationSettings *settings))completionHandler;
- (void)addNotificationRequest:(UNNotificationRequest *)request
         withCompletionHandler:(nullable void (^)(NSError *_Nullable error))completionHandler;
- (void)getPendingNotificationRequestsWithCompletionHandler:
    (void (^)(NSArray<UNNotificationRequest *> *requests))completionHandler;
- (void)removePendingNotificationRequestsWithIdentifiers:(NSArray<NSString *> *)identifiers;
- (void)removeAllPendingNotificationRequests;
- (void)removeDeliveredNotificationsWithIdentifiers:(NSArray<NSString *> *)identifiers;
- (void)removeAllDeliveredNotifications;
@end

// UserNotifications/UNUserNotificationCenter.h
@protocol UNUserNotificationCenterDelegate <NSObject>
@optional
- (void)userNotificationCenter:(UNUserNotificationCenter *)center
       willPresentNotification:(UNNotification *)notification
         withCompletionHandler:
             (void (^)(UNNotificationPresentationOptions options))completionHandler;
- (void)userNotificationCenter:(UNUserNotificationCenter *)center
    didReceiveNotificationResponse:(UNNotificationResponse *)response
             withCompletionHandler:(void (^)(void))completionHandler;
@end

NS_ASSUME_NONNULL_END

#endif  // QUORVEL_CHECK_USERNOTIFICATIONS_USERNOTIFICATIONS_H_
