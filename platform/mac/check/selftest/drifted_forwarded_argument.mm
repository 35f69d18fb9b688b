// Self-test of scripts/check-macos.sh: a protocol method whose argument drifted from Apple's
// declaration (a set where the centre takes an array of identifiers), forwarded to
// UNUserNotificationCenter as platform/mac forwards its protocols.
// expect: cannot initialize a parameter of type 'NSArray<NSString \*> \* _Nonnull' with an
#import <UserNotifications/UserNotifications.h>

NS_ASSUME_NONNULL_BEGIN

@protocol DriftedCenter <NSObject>
- (void)removePendingNotificationRequestsWithIdentifiers:(NSSet<NSString*>*)identifiers;
@end

@interface DriftedCenterForwarder : NSObject <DriftedCenter>
@end

@implementation DriftedCenterForwarder {
  UNUserNotificationCenter* _center;
}
- (void)removePendingNotificationRequestsWithIdentifiers:(NSSet<NSString*>*)identifiers {
  [_center removePendingNotificationRequestsWithIdentifiers:identifiers];
}
@end

NS_ASSUME_NONNULL_END
