// Self-test of scripts/check-macos.sh: an argument of another class than the selector takes.
// expect: parameter of type 'NSArray<NSString \*> \* _Nonnull' with an lvalue of type 'NSString \*
#import <UserNotifications/UserNotifications.h>

void wrongArgumentType(UNUserNotificationCenter* center, NSString* identifier) {
  [center removePendingNotificationRequestsWithIdentifiers:identifier];
}
