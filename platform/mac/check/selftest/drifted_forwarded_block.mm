// Self-test of scripts/check-macos.sh: a protocol method whose completion block drifted from
// Apple's declaration (here it takes no error), forwarded to UNUserNotificationCenter as
// platform/mac forwards its protocols. A category that only declared the conformance would accept
// it; the forwarding call does not.
// expect: cannot initialize a parameter of type 'void \(\^ _Nonnull\)\(BOOL, NSError \* _Nullable
#import <UserNotifications/UserNotifications.h>

NS_ASSUME_NONNULL_BEGIN

@protocol DriftedCenter <NSObject>
- (void)requestAuthorizationWithOptions:(UNAuthorizationOptions)options
                      completionHandler:(void (^)(BOOL granted))completionHandler;
@end

@interface DriftedCenterForwarder : NSObject <DriftedCenter>
@end

@implementation DriftedCenterForwarder {
  UNUserNotificationCenter* _center;
}
- (void)requestAuthorizationWithOptions:(UNAuthorizationOptions)options
                      completionHandler:(void (^)(BOOL granted))completionHandler {
  [_center requestAuthorizationWithOptions:options completionHandler:completionHandler];
}
@end

NS_ASSUME_NONNULL_END
