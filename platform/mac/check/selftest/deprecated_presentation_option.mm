// Self-test of scripts/check-macos.sh: a presentation option that Apple deprecated in macOS 11.0,
// before the deployment target, in favour of the list and banner options.
// expect: 'UNNotificationPresentationOptionAlert' is deprecated: first deprecated in macOS 11.0
#import <UserNotifications/UserNotifications.h>

@interface AlertingDelegate : NSObject <UNUserNotificationCenterDelegate>
@end

@implementation AlertingDelegate
- (void)userNotificationCenter:(UNUserNotificationCenter*)center
       willPresentNotification:(UNNotification*)notification
         withCompletionHandler:
             (void (^)(UNNotificationPresentationOptions options))completionHandler {
  completionHandler(UNNotificationPresentationOptionAlert | UNNotificationPresentationOptionSound);
}
@end
