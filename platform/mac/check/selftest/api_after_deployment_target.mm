// Self-test of scripts/check-macos.sh: an API that macOS has only after the deployment target
// (the badge count, macOS 13.0), called without an @available check.
// expect: 'setBadgeCount:withCompletionHandler:' is only available on macOS 13.0 or newer
#import <UserNotifications/UserNotifications.h>

void apiAfterDeploymentTarget(UNUserNotificationCenter* center) {
  [center setBadgeCount:0 withCompletionHandler:nil];
}
