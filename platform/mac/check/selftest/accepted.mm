// Self-test of scripts/check-macos.sh: calls written as Apple's signatures have them pass.
#import <AppKit/AppKit.h>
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
}
