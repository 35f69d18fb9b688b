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

#include "tests/platform/mac/fake_system_center.h"
#include "tests/platform/mac/run_loop.h"
#include "tests/support/fakes.h"

namespace quorvel {
namespace {

using ::quorvel::testing::fakeNotification;
using ::quorvel::testing::fakeResponse;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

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

// The forwarder the agent puts between the layer and UNUserNotificationCenter hands every call of
// the protocol to the same call of the centre, with its arguments and completions. (A fake stands
// in for the centre, which needs an application bundle: it answers the same selectors.)
TEST(MacNotificationCenterTest, TheForwarderHandsEveryCallToTheCentre) {
  FakeSystemCenter* system = [[FakeSystemCenter alloc] initWithRemovalDelay:0];
  system.authorizationStatus = UNAuthorizationStatusDenied;
  [system addDelivered:@"quorvel.old"];
  id standIn = system;  // answers every selector the forwarder sends to a centre
  QuorvelCenterForwarder* forwarder = [[QuorvelCenterForwarder alloc] initWithCenter:standIn];
  ::quorvel::testing::RecordingLogger logger;
  MacNotificationCenter center(forwarder, logger);
  EXPECT_NE(system.delegate, nil) << "the delegate is set on the centre itself";
  EXPECT_EQ(forwarder.delegate, system.delegate);

  center.setNotificationCategories({NotificationCategory{"quorvel.reminder", {}}});
  std::atomic<int> answered{0};
  NotificationRequest request;
  request.identifier = "quorvel.x";
  request.content.title = "Invoice 2041 is due";
  request.trigger.timeInterval = 90;
  center.addNotificationRequest(request, [&](std::optional<Error> error) {
    EXPECT_FALSE(error.has_value());
    ++answered;
  });
  ASSERT_TRUE(eventually([&] { return answered == 1; }));
  center.getPendingNotificationRequests([&](ErrorOr<std::vector<NotificationRequest>> pending) {
    ASSERT_TRUE(pending.ok());
    EXPECT_EQ(pending.value().size(), 1u);
    ++answered;
  });
  center.getNotificationSettings([&](NotificationSettings settings) {
    EXPECT_EQ(settings.authorizationStatus, kAuthorizationDenied);
    ++answered;
  });
  center.requestAuthorization(7, [&](bool granted, std::optional<Error>) {
    EXPECT_FALSE(granted);
    ++answered;
  });
  ASSERT_TRUE(eventually([&] { return answered == 4; }));
  EXPECT_GE([system settingsQueries], 1);
  const std::vector<std::string> events = [system events];
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front(), "categories");
  EXPECT_THAT(events.back(), HasSubstr("add quorvel.x"));

  ASSERT_TRUE(center.removePendingNotificationRequests({"quorvel.x"}));
  ASSERT_TRUE(center.removeDeliveredNotifications({"quorvel.old"}));
  ASSERT_TRUE(center.awaitRemovals(10.0));
  EXPECT_EQ([system pendingNow].count, 0u);
  EXPECT_EQ([system deliveredNow].count, 0u);
  [system addPending:@"quorvel.y"];
  [system addDelivered:@"quorvel.z"];
  ASSERT_TRUE(center.removeAllPendingNotificationRequests());
  ASSERT_TRUE(center.removeAllDeliveredNotifications());
  ASSERT_TRUE(center.awaitRemovals(10.0));
  EXPECT_EQ([system pendingNow].count, 0u);
  EXPECT_EQ([system deliveredNow].count, 0u);
}

}  // namespace
}  // namespace quorvel
