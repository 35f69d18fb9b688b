// Self-test of scripts/check-macos.sh: calls written as Apple's signatures have them, and an API
// newer than the deployment target behind an @available check, pass.
#import <AppKit/AppKit.h>
#import <ServiceManagement/ServiceManagement.h>
#import <UserNotifications/UserNotifications.h>

void accepted(UNUserNotificationCenter* center) {
  [center getNotificationSettingsWithCompletionHandler:^(UNNotificationSettings* settings) {
    (void)settings.authorizationStatus;
  }];
  [center requestAuthorizationWithOptions:UNAuthorizationOptionAlert
                        completionHandler:^(BOOL granted, NSError* _Nullable error) {
                          (void)granted;
                          (void)error;
                        }];
  [center removePendingNotificationRequestsWithIdentifiers:[NSMutableArray arrayWithCapacity:0]];
  (void)[NSApp setActivationPolicy:NSApplicationActivationPolicyAccessory];
  if (@available(macOS 13.0, *)) {
    [center setBadgeCount:0 withCompletionHandler:nil];
    (void)[SMAppService statusForLegacyURL:[NSURL fileURLWithPath:@"/tmp/job.plist"]];
  }
}

@interface PresentingDelegate : NSObject <UNUserNotificationCenterDelegate>
@end

@implementation PresentingDelegate
- (void)userNotificationCenter:(UNUserNotificationCenter*)center
       willPresentNotification:(UNNotification*)notification
         withCompletionHandler:
             (void (^)(UNNotificationPresentationOptions options))completionHandler {
  completionHandler(UNNotificationPresentationOptionList | UNNotificationPresentationOptionBanner |
                    UNNotificationPresentationOptionSound);
}
@end
