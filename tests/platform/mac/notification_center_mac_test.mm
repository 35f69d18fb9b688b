#include "platform/mac/notification_center_mac.h"

#import <Foundation/Foundation.h>
#import <UserNotifications/UserNotifications.h>
#include <dispatch/dispatch.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/platform/mac/run_loop.h"
#include "tests/support/fakes.h"

// A notification as the centre hands it to its delegate: the request and the delivery time.
// (UNNotification has no public initialiser; the layer reads only these two properties.)
@interface FakeNotification : NSObject
@property(copy) UNNotificationRequest* request;
@property(copy) NSDate* date;
@end

@implementation FakeNotification
@end

// A response as the centre hands it to its delegate.
@interface FakeResponse : NSObject
@property(strong) FakeNotification* notification;
@property(copy) NSString* actionIdentifier;
@end

@implementation FakeResponse
@end

// A system centre that behaves as UNUserNotificationCenter does where the layer depends on it:
// every answer and every delegate callback comes on a background queue, and the removals return
// at once and take effect only `removalDelay` later, on the centre's own serial queue, which
// answers the queries asked after them only then.
@interface FakeSystemCenter : NSObject <QuorvelSystemNotificationCenter>
@property(nullable, weak) id<UNUserNotificationCenterDelegate> delegate;
- (instancetype)initWithRemovalDelay:(double)seconds;
- (void)addPending:(NSString*)identifier;
- (void)addDelivered:(NSString*)identifier;
// What the centre holds at this moment, whatever it is still working on.
- (NSArray<NSString*>*)pendingNow;
- (NSArray<NSString*>*)deliveredNow;
// How many queries of pending or delivered notifications were asked.
- (int)queries;
// Calls the delegate's callback on a background queue, `handled` when it has returned.
- (void)deliverResponse:(FakeResponse*)response
          whenCompleted:(void (^)(void))completed
                handled:(void (^)(void))handled;
- (void)presentNotification:(FakeNotification*)notification
              whenCompleted:(void (^)(UNNotificationPresentationOptions options))completed
                    handled:(void (^)(void))handled;
@end

@implementation FakeSystemCenter {
  dispatch_queue_t _queue;
  double _removalDelay;
  std::mutex _mutex;
  NSMutableArray<NSString*>* _pending;    // guarded by _mutex
  NSMutableArray<NSString*>* _delivered;  // guarded by _mutex
  std::atomic<int> _queries;
}

- (instancetype)initWithRemovalDelay:(double)seconds {
  self = [super init];
  if (self != nil) {
    _queue = dispatch_queue_create("fake system centre", DISPATCH_QUEUE_SERIAL);
    _removalDelay = seconds;
    _pending = [NSMutableArray arrayWithCapacity:4];
    _delivered = [NSMutableArray arrayWithCapacity:4];
    _queries = 0;
  }
  return self;
}

- (void)addPending:(NSString*)identifier {
  std::lock_guard lock(_mutex);
  [_pending addObject:identifier];
}

- (void)addDelivered:(NSString*)identifier {
  std::lock_guard lock(_mutex);
  [_delivered addObject:identifier];
}

- (NSArray<NSString*>*)pendingNow {
  std::lock_guard lock(_mutex);
  return [_pending copy];
}

- (NSArray<NSString*>*)deliveredNow {
  std::lock_guard lock(_mutex);
  return [_delivered copy];
}

- (int)queries {
  return _queries;
}

// Runs `work` on the centre's queue after the removal delay, as the centre removes late.
- (void)removeLate:(void (^)(void))work {
  const double delay = _removalDelay;
  dispatch_async(_queue, ^{
    std::this_thread::sleep_for(std::chrono::duration<double>(delay));
    work();
  });
}

- (void)removeIdentifiers:(NSArray<NSString*>*)identifiers from:(NSMutableArray<NSString*>*)list {
  std::lock_guard lock(_mutex);
  for (NSString* identifier in identifiers) [list removeObject:identifier];
}

- (void)requestAuthorizationWithOptions:(UNAuthorizationOptions)options
                      completionHandler:
                          (void (^)(BOOL granted, NSError* _Nullable error))completionHandler {
  dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0), ^{
    completionHandler(NO, nil);
  });
}

- (void)getNotificationSettingsWithCompletionHandler:
    (void (^)(UNNotificationSettings* settings))completionHandler {
  // Not asked by these tests: UNNotificationSettings has no public initialiser.
}

- (void)addNotificationRequest:(UNNotificationRequest*)request
         withCompletionHandler:(nullable void (^)(NSError* _Nullable error))completionHandler {
  NSString* identifier = request.identifier;
  dispatch_async(_queue, ^{
    [self addPending:identifier];
    if (completionHandler != nil) {
      dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0), ^{
        completionHandler(nil);
      });
    }
  });
}

- (void)getPendingNotificationRequestsWithCompletionHandler:
    (void (^)(NSArray<UNNotificationRequest*>* requests))completionHandler {
  ++_queries;
  dispatch_async(_queue, ^{
    dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0), ^{
      completionHandler([NSMutableArray arrayWithCapacity:0]);
    });
  });
}

- (void)getDeliveredNotificationsWithCompletionHandler:
    (void (^)(NSArray<UNNotification*>* notifications))completionHandler {
  ++_queries;
  dispatch_async(_queue, ^{
    dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0), ^{
      completionHandler([NSMutableArray arrayWithCapacity:0]);
    });
  });
}

- (void)removePendingNotificationRequestsWithIdentifiers:(NSArray<NSString*>*)identifiers {
  [self removeLate:^{
    [self removeIdentifiers:identifiers from:self->_pending];
  }];
}

- (void)removeAllPendingNotificationRequests {
  [self removeLate:^{
    [self removeIdentifiers:[self pendingNow] from:self->_pending];
  }];
}

- (void)removeDeliveredNotificationsWithIdentifiers:(NSArray<NSString*>*)identifiers {
  [self removeLate:^{
    [self removeIdentifiers:identifiers from:self->_delivered];
  }];
}

- (void)removeAllDeliveredNotifications {
  [self removeLate:^{
    [self removeIdentifiers:[self deliveredNow] from:self->_delivered];
  }];
}

- (void)deliverResponse:(FakeResponse*)response
          whenCompleted:(void (^)(void))completed
                handled:(void (^)(void))handled {
  id center = self;
  id answer = response;
  dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0), ^{
    [self.delegate userNotificationCenter:center
           didReceiveNotificationResponse:answer
                    withCompletionHandler:completed];
    handled();
  });
}

- (void)presentNotification:(FakeNotification*)notification
              whenCompleted:(void (^)(UNNotificationPresentationOptions options))completed
                    handled:(void (^)(void))handled {
  id center = self;
  id shown = notification;
  dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0), ^{
    [self.delegate userNotificationCenter:center
                  willPresentNotification:shown
                    withCompletionHandler:completed];
    handled();
  });
}

@end

namespace quorvel {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

FakeNotification* fakeNotification(NSString* identifier, double deliveredAt) {
  UNMutableNotificationContent* content = [[UNMutableNotificationContent alloc] init];
  content.title = @"title";
  content.body = @"body";
  content.threadIdentifier = @"quorvel.1.2";
  content.userInfo = @{@"deepLink" : @"com.tamberlo.quorvel://notification/1/2/invoice/3/a"};
  FakeNotification* notification = [[FakeNotification alloc] init];
  notification.request = [UNNotificationRequest
      requestWithIdentifier:identifier
                    content:content
                    trigger:[UNTimeIntervalNotificationTrigger triggerWithTimeInterval:60
                                                                               repeats:NO]];
  notification.date = [NSDate dateWithTimeIntervalSince1970:deliveredAt];
  return notification;
}

FakeResponse* fakeResponse(NSString* identifier, double deliveredAt) {
  FakeResponse* response = [[FakeResponse alloc] init];
  response.notification = fakeNotification(identifier, deliveredAt);
  response.actionIdentifier = @"com.apple.UNNotificationDefaultActionIdentifier";
  return response;
}

// The agent's side: records what it is handed, on which thread, and completes each callback
// twice (the layer must pass on one).
class RecordingDelegate final : public NotificationCenterDelegate {
 public:
  void willPresentNotification(const Notification& notification,
                               std::function<void(std::uint64_t options)> completion) override {
    record("present " + notification.request.identifier);
    completion(kPresentationOptionSound | kPresentationOptionList | kPresentationOptionBanner);
    completion(kPresentationOptionBadge);
  }
  void didReceiveNotificationResponse(const NotificationResponse& response,
                                      std::function<void()> completion) override {
    record("response " + response.notification.request.identifier + " " +
           std::to_string(response.notification.deliveredAtMs));
    completion();
    completion();
  }
  std::vector<std::string> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  void record(std::string event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
  }
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
};

// What the system centre's handlers saw. Blocks capture C++ objects as const copies: they reach
// these through a pointer.
struct Handled {
  std::atomic<int> responsesCompleted{0};
  std::atomic<int> presentationsCompleted{0};
  std::atomic<std::uint64_t> presentedWith{99};
  std::atomic<int> callbacksReturned{0};
};

// Waits (main thread free, run loop running) until `done`; a deadline against a hang only.
bool eventually(const std::function<bool()>& done) { return testing::runMainLoopUntil(done, 10.0); }

// The layer is the system centre's delegate from the start; callbacks that come before the
// agent's delegate is set (a click that launches the agent) are held with their handlers, and
// handed to it in their order when it is set; each handler of the centre's runs once.
TEST(MacNotificationCenterTest, CallbacksBeforeTheDelegateAreHeldAndHandedOverOnce) {
  FakeSystemCenter* system = [[FakeSystemCenter alloc] initWithRemovalDelay:0];
  ::quorvel::testing::RecordingLogger logger;
  MacNotificationCenter center(system, logger);
  ASSERT_NE(system.delegate, nil) << "the layer is the centre's delegate before any launch";

  Handled handled;
  Handled* seen = &handled;
  [system deliverResponse:fakeResponse(@"quorvel.a", 1000)
      whenCompleted:^{
        ++seen->responsesCompleted;
      }
      handled:^{
        ++seen->callbacksReturned;
      }];
  ASSERT_TRUE(eventually([&] { return handled.callbacksReturned == 1; }));
  [system presentNotification:fakeNotification(@"quorvel.b", 2000)
      whenCompleted:^(UNNotificationPresentationOptions options) {
        seen->presentedWith = options;
        ++seen->presentationsCompleted;
      }
      handled:^{
        ++seen->callbacksReturned;
      }];
  ASSERT_TRUE(eventually([&] { return handled.callbacksReturned == 2; }));
  EXPECT_EQ(handled.responsesCompleted, 0) << "completed before the agent saw it";
  EXPECT_EQ(handled.presentationsCompleted, 0);

  RecordingDelegate agent;
  center.setDelegate(&agent);
  EXPECT_THAT(agent.events(), ElementsAre("response quorvel.a 1000000", "present quorvel.b"));
  EXPECT_EQ(handled.responsesCompleted, 1);
  EXPECT_EQ(handled.presentationsCompleted, 1);
  EXPECT_EQ(handled.presentedWith,
            kPresentationOptionSound | kPresentationOptionList | kPresentationOptionBanner);
  EXPECT_THAT(logger.text(), HasSubstr("completed twice; second ignored"));

  // Once the delegate is set, callbacks go straight through, on the centre's thread.
  [system deliverResponse:fakeResponse(@"quorvel.c", 3000)
      whenCompleted:^{
        ++seen->responsesCompleted;
      }
      handled:^{
        ++seen->callbacksReturned;
      }];
  ASSERT_TRUE(eventually([&] { return handled.callbacksReturned == 3; }));
  EXPECT_EQ(agent.events().back(), "response quorvel.c 3000000");
  EXPECT_EQ(handled.responsesCompleted, 2);
}

// The response the application was launched with and the same response through the centre's
// callback are one click: handed to the agent once, the centre's handler called once; another
// response is handed over as well.
TEST(MacNotificationCenterTest, TheLaunchResponseIsHandledOnce) {
  FakeSystemCenter* system = [[FakeSystemCenter alloc] initWithRemovalDelay:0];
  ::quorvel::testing::RecordingLogger logger;
  MacNotificationCenter center(system, logger);
  id launchResponse = fakeResponse(@"quorvel.a", 1000);
  center.takeLaunchResponse(launchResponse);

  Handled handled;
  Handled* seen = &handled;
  for (NSString* identifier in @[ @"quorvel.a", @"quorvel.b" ]) {
    [system deliverResponse:fakeResponse(identifier, 1000)
        whenCompleted:^{
          ++seen->responsesCompleted;
        }
        handled:^{
          ++seen->callbacksReturned;
        }];
  }
  ASSERT_TRUE(eventually([&] { return handled.callbacksReturned == 2; }));
  EXPECT_EQ(handled.responsesCompleted, 1) << "the repeated response is only completed";

  RecordingDelegate agent;
  center.setDelegate(&agent);
  EXPECT_THAT(agent.events(),
              ElementsAre("response quorvel.a 1000000", "response quorvel.b 1000000"));
  EXPECT_EQ(handled.responsesCompleted, 2);
}

// A centre that goes away answers what it still holds: the handlers run once, the presentation
// with no options, and the system centre no longer has it as its delegate.
TEST(MacNotificationCenterTest, HeldCallbacksAreAnsweredWhenTheLayerGoesAway) {
  FakeSystemCenter* system = [[FakeSystemCenter alloc] initWithRemovalDelay:0];
  ::quorvel::testing::RecordingLogger logger;
  Handled handled;
  Handled* seen = &handled;
  {
    MacNotificationCenter center(system, logger);
    [system deliverResponse:fakeResponse(@"quorvel.a", 1000)
        whenCompleted:^{
          ++seen->responsesCompleted;
        }
        handled:^{
          ++seen->callbacksReturned;
        }];
    [system presentNotification:fakeNotification(@"quorvel.b", 2000)
        whenCompleted:^(UNNotificationPresentationOptions options) {
          seen->presentedWith = options;
        }
        handled:^{
          ++seen->callbacksReturned;
        }];
    ASSERT_TRUE(eventually([&] { return handled.callbacksReturned == 2; }));
    EXPECT_EQ(handled.responsesCompleted, 0);
  }
  EXPECT_EQ(handled.responsesCompleted, 1);
  EXPECT_EQ(handled.presentedWith, 0u);
  EXPECT_EQ(system.delegate, nil);
}

// The removals return at once and the centre does them later; awaitRemovals waits until it has
// (the ending run asks for no more), within its limit, and says when the limit ran out.
TEST(MacNotificationCenterTest, RemovalsAreFlushedBeforeTheEnd) {
  {
    FakeSystemCenter* system = [[FakeSystemCenter alloc] initWithRemovalDelay:0.3];
    ::quorvel::testing::RecordingLogger logger;
    MacNotificationCenter center(system, logger);
    EXPECT_TRUE(center.awaitRemovals(5.0)) << "nothing to wait for";
    EXPECT_EQ([system queries], 0);

    [system addPending:@"quorvel.a"];
    [system addPending:@"quorvel.b"];
    [system addDelivered:@"quorvel.c"];
    EXPECT_TRUE(center.removePendingNotificationRequests({"quorvel.a"}));
    EXPECT_TRUE(center.removeAllDeliveredNotifications());
    EXPECT_EQ([system pendingNow].count, 2u) << "the fake removes late, as the centre does";
    EXPECT_EQ([system deliveredNow].count, 1u);

    EXPECT_TRUE(center.awaitRemovals(10.0));
    EXPECT_TRUE([[system pendingNow] isEqual:@[ @"quorvel.b" ]]);
    EXPECT_EQ([system deliveredNow].count, 0u);
    EXPECT_EQ([system queries], 2) << "one query after each kind of removal";
    EXPECT_TRUE(center.awaitRemovals(10.0)) << "nothing more to wait for";
    EXPECT_EQ([system queries], 2);
  }
  {
    FakeSystemCenter* system = [[FakeSystemCenter alloc] initWithRemovalDelay:3.0];
    ::quorvel::testing::RecordingLogger logger;
    MacNotificationCenter center(system, logger);
    [system addPending:@"quorvel.a"];
    EXPECT_TRUE(center.removeAllPendingNotificationRequests());
    EXPECT_FALSE(center.awaitRemovals(0.2));
    EXPECT_THAT(logger.text(), HasSubstr("had not done the removals after 200 ms"));
  }
}

// What the centre answers comes on its background queues, and the requests the layer adds reach
// it whole.
TEST(MacNotificationCenterTest, AnswersComeOnTheCentresQueues) {
  FakeSystemCenter* system = [[FakeSystemCenter alloc] initWithRemovalDelay:0];
  ::quorvel::testing::RecordingLogger logger;
  MacNotificationCenter center(system, logger);
  std::atomic<int> answered{0};
  std::atomic<bool> onMain{false};
  NotificationRequest request;
  request.identifier = "quorvel.x";
  request.content.title = "Invoice 2041 is due";
  request.trigger.timeInterval = 90;
  center.addNotificationRequest(request, [&](std::optional<Error> error) {
    if ([NSThread isMainThread]) onMain = true;
    EXPECT_FALSE(error.has_value());
    ++answered;
  });
  center.getPendingNotificationRequests([&](ErrorOr<std::vector<NotificationRequest>> pending) {
    if ([NSThread isMainThread]) onMain = true;
    EXPECT_TRUE(pending.ok());
    ++answered;
  });
  NotificationRequest refused = request;
  refused.trigger.timeInterval = 0;
  center.addNotificationRequest(refused, [&](std::optional<Error> error) {
    if ([NSThread isMainThread]) onMain = true;
    EXPECT_TRUE(error.has_value() && error->domain == kMacRequestErrorDomain);
    ++answered;
  });
  ASSERT_TRUE(eventually([&] { return answered == 3; }));
  EXPECT_FALSE(onMain);
  EXPECT_TRUE([[system pendingNow] isEqual:@[ @"quorvel.x" ]]);
}

}  // namespace
}  // namespace quorvel
