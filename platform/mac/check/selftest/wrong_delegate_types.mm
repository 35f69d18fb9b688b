// Self-test of scripts/check-macos.sh: a delegate method whose completion handler takes another
// type than the protocol's.
// expect: conflicting parameter types in .* of 'userNotificationCenter:willPresentNotification:
#import <UserNotifications/UserNotifications.h>

@interface WrongTypesDelegate : NSObject <UNUserNotificationCenterDelegate>
@end

@implementation WrongTypesDelegate
- (void)userNotificationCenter:(UNUserNotificationCenter*)center
       willPresentNotification:(UNNotification*)notification
         withCompletionHandler:(void (^)(BOOL options))completionHandler {
  completionHandler(YES);
}
@end
