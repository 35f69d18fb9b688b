// Self-test of scripts/check-macos.sh: a forwarder that leaves a method of its protocol out, which
// a caller of the protocol would send to an object that does not answer it.
// expect: method 'removeAllPendingNotificationRequests' in protocol '.*' not implemented
#import <UserNotifications/UserNotifications.h>

NS_ASSUME_NONNULL_BEGIN

@protocol PartlyForwardedCenter <NSObject>
- (void)removeAllDeliveredNotifications;
- (void)removeAllPendingNotificationRequests;
@end

@interface PartlyForwardedCenterForwarder : NSObject <PartlyForwardedCenter>
@end

@implementation PartlyForwardedCenterForwarder {
  UNUserNotificationCenter* _center;
}
- (void)removeAllDeliveredNotifications {
  [_center removeAllDeliveredNotifications];
}
@end

NS_ASSUME_NONNULL_END
