// Self-test of scripts/check-macos.sh: a delegate method implemented under a selector that drifted
// from the one it declares (as platform/mac declares its delegate methods), which the centre
// would never call.
// expect: definition for 'userNotificationCenter:didReceiveNotificationResponse:.*' not found
#import <UserNotifications/UserNotifications.h>

@interface DriftedDelegate : NSObject <UNUserNotificationCenterDelegate>
- (void)userNotificationCenter:(UNUserNotificationCenter*)center
    didReceiveNotificationResponse:(UNNotificationResponse*)response
             withCompletionHandler:(void (^)(void))completionHandler;
@end

@implementation DriftedDelegate
- (void)userNotificationCenter:(UNUserNotificationCenter*)center
    didReceiveNotificationResponse:(UNNotificationResponse*)response
                    withCompletion:(void (^)(void))completionHandler {
  completionHandler();
}
@end
