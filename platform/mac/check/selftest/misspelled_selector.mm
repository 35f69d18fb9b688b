// Self-test of scripts/check-macos.sh: a selector that the class does not declare.
// expect: declares the selector 'getNotificationSettingsWithCompletion:'
#import <UserNotifications/UserNotifications.h>

void misspelledSelector(UNUserNotificationCenter* center) {
  [center getNotificationSettingsWithCompletion:^(UNNotificationSettings* settings) {
    (void)settings;
  }];
}
