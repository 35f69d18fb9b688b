// A stand-in for the system's notification centre (UNUserNotificationCenter) in the macOS
// layer's tests, with the notifications, responses and settings it hands out. Objective-C++.
#ifndef QUORVEL_TESTS_PLATFORM_MAC_FAKE_SYSTEM_CENTER_H_
#define QUORVEL_TESTS_PLATFORM_MAC_FAKE_SYSTEM_CENTER_H_

#import <Foundation/Foundation.h>
#import <UserNotifications/UserNotifications.h>

#include <string>
#include <vector>

#include "platform/mac/notification_center_mac.h"

NS_ASSUME_NONNULL_BEGIN

// A notification as the centre hands it to its delegate: the request and the delivery time.
// (UNNotification has no public initialiser; the layer reads only these two properties.)
@interface FakeNotification : NSObject
@property(copy) UNNotificationRequest* request;
@property(copy) NSDate* date;
@end

// A response as the centre hands it to its delegate.
@interface FakeResponse : NSObject
@property(strong) FakeNotification* notification;
@property(copy) NSString* actionIdentifier;
@end

// The centre's settings as it answers them. (UNNotificationSettings has no public initialiser;
// the layer reads only this property.)
@interface FakeSettings : NSObject
@property UNAuthorizationStatus authorizationStatus;
@end

// A system centre that behaves as UNUserNotificationCenter does where the layer depends on it:
// every answer and every delegate callback comes on a background queue, and the removals return
// at once and take effect only `removalDelay` later, on the centre's own serial queue, which
// answers the queries asked after them only then.
@interface FakeSystemCenter : NSObject <QuorvelSystemNotificationCenter>
@property(nullable, weak) id<UNUserNotificationCenterDelegate> delegate;
// What a request for permission is answered with: granted NO and this error (none by default).
@property(nullable, strong) NSError* authorizationError;
// The permission the settings report (not determined by default).
@property UNAuthorizationStatus authorizationStatus;
- (instancetype)initWithRemovalDelay:(double)seconds;
- (void)addPending:(NSString*)identifier;
- (void)addDelivered:(NSString*)identifier;
// What the centre holds at this moment, whatever it is still working on.
- (NSArray<NSString*>*)pendingNow;
- (NSArray<NSString*>*)deliveredNow;
// How many queries of pending or delivered notifications were asked.
- (int)queries;
// How many times the settings were asked for.
- (int)settingsQueries;
// The categories registered and the requests added, in their order: "categories" and then each
// category as "<identifier>: <action> "<title>" options <n>, ...", or "add <identifier>
// category <category identifier> in <seconds>".
- (std::vector<std::string>)events;
// Calls the delegate's callback on a background queue, `handled` when it has returned.
- (void)deliverResponse:(FakeResponse*)response
          whenCompleted:(void (^)(void))completed
                handled:(void (^)(void))handled;
- (void)presentNotification:(FakeNotification*)notification
              whenCompleted:(void (^)(UNNotificationPresentationOptions options))completed
                    handled:(void (^)(void))handled;
@end

namespace quorvel::testing {

// A notification of the agent's, delivered at `deliveredAt` (seconds since the epoch), whose
// deep link is `link`.
FakeNotification* fakeNotification(
    NSString* identifier, double deliveredAt,
    NSString* link = @"com.tamberlo.quorvel://notification/1/2/invoice/3/a");
// A click on such a notification.
FakeResponse* fakeResponse(NSString* identifier, double deliveredAt,
                           NSString* link = @"com.tamberlo.quorvel://notification/1/2/invoice/3/a");

}  // namespace quorvel::testing

NS_ASSUME_NONNULL_END

#endif  // QUORVEL_TESTS_PLATFORM_MAC_FAKE_SYSTEM_CENTER_H_
