// Self-test of scripts/check-macos.sh: a completion block whose parameter has another type.
// expect: cannot initialize a parameter of type 'void \(\^ ?_Nonnull\)\(UNNotificationSettings
#import <UserNotifications/UserNotifications.h>

void wrongBlockParameter(UNUserNotificationCenter* center) {
  [center getNotificationSettingsWithCompletionHandler:^(NSError* settings) {
    (void)settings;
  }];
}
