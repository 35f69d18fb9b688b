// Check-only declarations (see ../README.md): the UserNotifications API that platform/mac uses.
#ifndef QUORVEL_CHECK_USERNOTIFICATIONS_USERNOTIFICATIONS_H_
#define QUORVEL_CHECK_USERNOTIFICATIONS_USERNOTIFICATIONS_H_

#include <Foundation/Foundation.h>
#include <os/availability.h>

// Availability from Apple's reference pages (developer.apple.com/documentation/usernotifications):
// the framework is macOS 10.14 and later, the settings' alert style, sound and alert setting
// with it; the list and banner presentation options are 11.0 and
// later, and the alert option is deprecated from 11.0 in their favour; setting the badge count is
// 13.0 and later.

NS_ASSUME_NONNULL_BEGIN

// UserNotifications/UNError.h
FOUNDATION_EXPORT NSString *const UNErrorDomain API_AVAILABLE(macos(10.14));

// UserNotifications/UNError.h
typedef NS_ERROR_ENUM(UNErrorDomain, UNErrorCode){
    UNErrorCodeNotificationsNotAllowed = 1,
};

// UserNotifications/UNNotificationSound.h
API_AVAILABLE(macos(10.14))
@interface UNNotificationSound : NSObject <NSCopying, NSSecureCoding>
@property(class, readonly, copy) UNNotificationSound *defaultSound;
- (instancetype)init NS_UNAVAILABLE;
@end

// UserNotifications/UNNotificationAction.h
typedef NS_OPTIONS(NSUInteger, UNNotificationActionOptions) {
  UNNotificationActionOptionAuthenticationRequired = (1 << 0),
  UNNotificationActionOptionDestructive = (1 << 1),
  UNNotificationActionOptionForeground = (1 << 2),
} API_AVAILABLE(macos(10.14));
static const UNNotificationActionOptions UNNotificationActionOptionNone = 0;

// UserNotifications/UNNotificationAction.h
API_AVAILABLE(macos(10.14))
@interface UNNotificationAction : NSObject <NSCopying, NSSecureCoding>
@property(readonly, copy) NSString *identifier;
@property(readonly, copy) NSString *title;
@property(readonly) UNNotificationActionOptions options;
+ (instancetype)actionWithIdentifier:(NSString *)identifier
                               title:(NSString *)title
                             options:(UNNotificationActionOptions)options;
- (instancetype)init NS_UNAVAILABLE;
@end

// UserNotifications/UNNotificationCategory.h
typedef NS_OPTIONS(NSUInteger, UNNotificationCategoryOptions) {
  UNNotificationCategoryOptionCustomDismissAction = (1 << 0),
} API_AVAILABLE(macos(10.14));
static const UNNotificationCategoryOptions UNNotificationCategoryOptionNone = 0;

// UserNotifications/UNNotificationCategory.h
API_AVAILABLE(macos(10.14))
@interface UNNotificationCategory : NSObject <NSCopying, NSSecureCoding>
@property(readonly, copy) NSString *identifier;
@property(readonly, copy) NSArray<UNNotificationAction *> *actions;
@property(readonly, copy) NSArray<NSString *> *intentIdentifiers;
@property(readonly) UNNotificationCategoryOptions options;
+ (instancetype)categoryWithIdentifier:(NSString *)identifier
                               actions:(NSArray<UNNotificationAction *> *)actions
                     intentIdentifiers:(NSArray<NSString *> *)intentIdentifiers
                               options:(UNNotificationCategoryOptions)options;
- (instancetype)init NS_UNAVAILABLE;
@end

// UserNotifications/UNNotificationContent.h
API_AVAILABLE(macos(10.14))
@interface UNNotificationContent : NSObject <NSCopying, NSMutableCopying, NSSecureCoding>
@property(readonly, copy) NSString *categoryIdentifier;
@property(readonly, copy) NSString *threadIdentifier;
@property(readonly, copy) NSString *title;
@property(readonly, copy) NSString *body;
@property(readonly, copy, nullable) UNNotificationSound *sound;
@property(readonly, copy) NSDictionary *userInfo;
@end

// UserNotifications/UNNotificationContent.h
API_AVAILABLE(macos(10.14))
@interface UNMutableNotificationContent : UNNotificationContent
@property(copy) NSString *categoryIdentifier;
@property(copy) NSString *threadIdentifier;
@property(copy) NSString *title;
@property(copy) NSString *body;
@property(copy, nullable) UNNotificationSound *sound;
@property(copy) NSDictionary *userInfo;
@end

// UserNotifications/UNNotificationTrigger.h
API_AVAILABLE(macos(10.14))
@interface UNNotificationTrigger : NSObject <NSCopying, NSSecureCoding>
@property(readonly) BOOL repeats;
- (instancetype)init NS_UNAVAILABLE;
@end

// UserNotifications/UNNotificationTrigger.h: raises an exception for an interval that is not
// greater than 0, or less than 60 seconds when repeating.
API_AVAILABLE(macos(10.14))
@interface UNTimeIntervalNotificationTrigger : UNNotificationTrigger
@property(readonly) NSTimeInterval timeInterval;
+ (instancetype)triggerWithTimeInterval:(NSTimeInterval)timeInterval repeats:(BOOL)repeats;
- (nullable NSDate *)nextTriggerDate;
@end

// UserNotifications/UNNotificationRequest.h
API_AVAILABLE(macos(10.14))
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
API_AVAILABLE(macos(10.14))
@interface UNNotification : NSObject <NSCopying, NSSecureCoding>
@property(readonly, copy) NSDate *date;
@property(readonly, copy) UNNotificationRequest *request;
- (instancetype)init NS_UNAVAILABLE;
@end

// UserNotifications/UNNotificationResponse.h
API_AVAILABLE(macos(10.14))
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
typedef NS_ENUM(NSInteger, UNNotificationSetting) {
  UNNotificationSettingNotSupported = 0,
  UNNotificationSettingDisabled,
  UNNotificationSettingEnabled,
} API_AVAILABLE(macos(10.14));

// UserNotifications/UNNotificationSettings.h
typedef NS_ENUM(NSInteger, UNAlertStyle) {
  UNAlertStyleNone = 0,
  UNAlertStyleBanner,
  UNAlertStyleAlert,
} API_AVAILABLE(macos(10.14));

// UserNotifications/UNNotificationSettings.h
API_AVAILABLE(macos(10.14))
@interface UNNotificationSettings : NSObject <NSCopying, NSSecureCoding>
@property(readonly) UNAuthorizationStatus authorizationStatus;
@property(readonly) UNNotificationSetting soundSetting;
@property(readonly) UNNotificationSetting alertSetting;
@property(readonly) UNAlertStyle alertStyle;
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
  UNNotificationPresentationOptionBadge API_AVAILABLE(macos(10.14)) = (1 << 0),
  UNNotificationPresentationOptionSound API_AVAILABLE(macos(10.14)) = (1 << 1),
  UNNotificationPresentationOptionAlert API_DEPRECATED(
      "Use UNNotificationPresentationOptionList and UNNotificationPresentationOptionBanner",
      macos(10.14, 11.0)) = (1 << 2),
  UNNotificationPresentationOptionList API_AVAILABLE(macos(11.0)) = (1 << 3),
  UNNotificationPresentationOptionBanner API_AVAILABLE(macos(11.0)) = (1 << 4),
};
static const UNNotificationPresentationOptions UNNotificationPresentationOptionNone = 0;

@protocol UNUserNotificationCenterDelegate;

// UserNotifications/UNUserNotificationCenter.h: completion handlers run on a background queue.
API_AVAILABLE(macos(10.14))
@interface UNUserNotificationCenter : NSObject
@property(nullable, weak) id<UNUserNotificationCenterDelegate> delegate;
+ (UNUserNotificationCenter *)currentNotificationCenter;
- (instancetype)init NS_UNAVAILABLE;
- (void)requestAuthorizationWithOptions:(UNAuthorizationOptions)options
                      completionHandler:
                          (void (^)(BOOL granted, NSError *_Nullable error))completionHandler;
- (void)getNotificationSettingsWithCompletionHandler:
    (void (^)(UNNotificationSettings *settings))completionHandler;
- (void)setNotificationCategories:(NSSet<UNNotificationCategory *> *)categories;
- (void)addNotificationRequest:(UNNotificationRequest *)request
         withCompletionHandler:(nullable void (^)(NSError *_Nullable error))completionHandler;
- (void)getPendingNotificationRequestsWithCompletionHandler:
    (void (^)(NSArray<UNNotificationRequest *> *requests))completionHandler;
- (void)getDeliveredNotificationsWithCompletionHandler:
    (void (^)(NSArray<UNNotification *> *notifications))completionHandler;
- (void)removePendingNotificationRequestsWithIdentifiers:(NSArray<NSString *> *)identifiers;
- (void)removeAllPendingNotificationRequests;
- (void)removeDeliveredNotificationsWithIdentifiers:(NSArray<NSString *> *)identifiers;
- (void)removeAllDeliveredNotifications;
// Not used by the layer: declared for the check's self-test, an API newer than the deployment
// target.
- (void)setBadgeCount:(NSInteger)newBadgeCount
    withCompletionHandler:(nullable void (^)(NSError *_Nullable error))completionHandler
    API_AVAILABLE(macos(13.0));
@end

// UserNotifications/UNUserNotificationCenter.h
API_AVAILABLE(macos(10.14))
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
