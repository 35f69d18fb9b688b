// The agent on the macOS layer, against a fake system centre: what the person's first runs depend
// on (the permission the centre refuses to ask for, a click while earlier ones are handed over,
// the end of a run after a click).
#import <Foundation/Foundation.h>
#import <UserNotifications/UserNotifications.h>
#include <dispatch/dispatch.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/agent_process.h"
#include "app/notification_agent.h"
#include "model/reminder.h"
#include "platform/mac/main_queue_mac.h"
#include "platform/mac/notification_center_mac.h"
#include "platform/mac/workspace_mac.h"
#include "platform/posix/file_system_posix.h"
#include "platform/posix/process_backstop.h"
#include "refresh/launcher.h"
#include "sync/snooze.h"
#include "sync/synchronize_operation.h"
#include "tests/platform/mac/fake_system_center.h"
#include "tests/platform/mac/run_loop.h"
#include "tests/support/fakes.h"
#include "tests/support/temp_dir.h"

// The system's workspace, recording each URL it opens with the thread it was called on.
@interface FakeWorkspace : NSObject <QuorvelSystemWorkspace>
- (std::vector<std::string>)opened;
@end

@implementation FakeWorkspace {
  std::mutex _mutex;
  std::vector<std::string> _opened;  // guarded by _mutex
}

- (BOOL)openURL:(NSURL*)url {
  std::lock_guard lock(_mutex);
  const char* text = url.absoluteString.UTF8String;
  _opened.push_back(std::string(text != nullptr ? text : "<no text>") +
                    ([NSThread isMainThread] ? " on the main thread" : " elsewhere"));
  return YES;
}

- (std::vector<std::string>)opened {
  std::lock_guard lock(_mutex);
  return _opened;
}

@end

namespace quorvel {
namespace {

using ::quorvel::testing::fakeResponse;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The main queue of these tests: the process's one MacMainQueue (its wake-ups outlive every
// test), with the tasks of a queue that is gone dropped, and the end counted instead of ending
// the process. Main thread only, but for posting.
class TestMainQueue final : public MainQueue {
 public:
  ~TestMainQueue() override { *alive_ = false; }

  void post(std::function<void()> task) override { shared().post(guarded(std::move(task))); }
  void postDelayed(double seconds, std::function<void()> task) override {
    shared().postDelayed(seconds, guarded(std::move(task)));
  }
  void terminate() override { ++terminations_; }
  int terminations() const { return terminations_; }

 private:
  static MacMainQueue& shared() {
    static MacMainQueue* const queue = new MacMainQueue;
    return *queue;
  }
  std::function<void()> guarded(std::function<void()> task) {
    return [alive = alive_, task = std::move(task)] {
      if (*alive) task();
    };
  }

  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
  std::atomic<int> terminations_{0};
};

// A background refresh job that is never asked for here.
class NoRefresh final : public BackgroundRefresh {
 public:
  ErrorOr<std::string> validLauncher(const std::string&) override {
    return launcherRejection("no launcher here");
  }
  void install() override {}
  void uninstall() override {}
  RefreshJobInspection inspect(const std::optional<std::string>&) override { return {}; }
};

// One agent on the layer's centre over a fake system centre, and the layer's URL opener over a
// fake workspace; its other host services fakes around real files in a temporary folder.
struct MacAgent {
  explicit MacAgent(FakeSystemCenter* system) : center(system, logger) {}
  NotificationAgent& make(std::vector<std::string> arguments) {
    agent.emplace(center, HostServices{queue, clock, settings, files, workspace, runLock, logger},
                  refresh, std::move(arguments));
    return *agent;
  }

  testing::TempDir dir;
  testing::RecordingLogger logger;
  MacNotificationCenter center;
  TestMainQueue queue;
  testing::SettableClock clock;
  testing::InMemorySettingsStore settings;
  PosixFileSystem files;
  FakeWorkspace* systemWorkspace = [[FakeWorkspace alloc] init];
  MacWorkspace workspace{queue, logger, systemWorkspace};
  testing::FakeRunLock runLock;
  NoRefresh refresh;
  std::optional<NotificationAgent> agent;  // destroyed first
};

// A request for permission that the centre answers with "not allowed" is answered from the
// settings, as any other; the one line that names the refusal says whose it was: the system's
// (the bundle is unsigned or signed ad hoc), an error with what to do, or the person's. Another
// error is reported as it is, with no settings asked and no refusal named.
TEST(MacAgentTest, ARequestTheCentreDoesNotAllowIsAnsweredFromTheSettingsWithItsReason) {
  NSError* notAllowed = [NSError errorWithDomain:UNErrorDomain
                                            code:UNErrorCodeNotificationsNotAllowed
                                        userInfo:nil];
  struct Case {
    const char* name;
    NSError* _Nullable error;
    UNAuthorizationStatus status;
    const char* result;  // the result file's beginning
    int settingsQueries;
    std::optional<LogLevel> level;  // of the line that names the refusal; none: no such line
    const char* reason;
  };
  const Case cases[] = {
      {"the system refuses to ask", notAllowed, UNAuthorizationStatusNotDetermined, "NOT_REQUESTED",
       2, LogLevel::kError, "(unsigned-bundle)"},
      {"the person said no", notAllowed, UNAuthorizationStatusDenied, "DENIED", 2, LogLevel::kInfo,
       "(denied-by-person)"},
      {"granted", nil, UNAuthorizationStatusAuthorized, "GRANTED", 1, std::nullopt, nullptr},
      {"another error", [NSError errorWithDomain:UNErrorDomain code:2 userInfo:nil],
       UNAuthorizationStatusNotDetermined, "ERROR: ", 0, std::nullopt, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSystemCenter* system = [[FakeSystemCenter alloc] initWithRemovalDelay:0];
    system.authorizationError = c.error;
    system.authorizationStatus = c.status;
    MacAgent run(system);
    const std::string output = run.dir.file("result");
    run.make({"/agent", "request", run.dir.file("in.json"), output})
        .applicationDidFinishLaunching();

    ASSERT_TRUE(testing::runMainLoopUntil([&] { return run.queue.terminations() > 0; }, 10.0));
    EXPECT_THAT(testing::readFileOrDie(output), ::testing::StartsWith(c.result));
    EXPECT_EQ([system settingsQueries], c.settingsQueries);
    const auto named = run.logger.linesContaining("notifications not allowed");
    if (!c.level) {
      EXPECT_TRUE(named.empty()) << run.logger.text();
      continue;
    }
    ASSERT_EQ(named.size(), 1u) << run.logger.text();
    EXPECT_EQ(named[0].level, *c.level);
    EXPECT_THAT(named[0].message, HasSubstr(c.reason));
  }
}

// The reminder category is registered at launch, before the first request is added, with both
// actions in the background; a snooze response adds the request again for an hour later under the
// same identifier and category, opens nothing, and records the snooze.
TEST(MacAgentTest, TheCategoryComesBeforeTheFirstRequestAndASnoozeAddsTheRequestAgain) {
  const std::string category =
      "categories quorvel.reminder: snooze-1h \"In 1 hour\" options 0, snooze-tomorrow "
      "\"Tomorrow\" options 0";
  const std::int64_t nowMs = 1'700'000'000'000;  // the fake clock's start
  const Reminder a("a", "invoice", 3, 1, 2, "A", "", nowMs + 60'000);

  FakeSystemCenter* system = [[FakeSystemCenter alloc] initWithRemovalDelay:0];
  MacAgent sync(system);
  const std::string input = sync.dir.file("in.json");
  testing::writeFileOrDie(input, encodeReminders(std::vector<Reminder>{a}));
  sync.make({"/agent", "synchronize", input, sync.dir.file("result")})
      .applicationDidFinishLaunching();
  ASSERT_TRUE(testing::runMainLoopUntil([&] { return sync.queue.terminations() > 0; }, 10.0));
  EXPECT_THAT([system events],
              ElementsAre(category, "add quorvel.a category quorvel.reminder in 60"));

  FakeSystemCenter* clicked = [[FakeSystemCenter alloc] initWithRemovalDelay:0];
  MacAgent wait(clicked);
  ASSERT_TRUE(wait.settings.setData(kPlanKey, encodeReminders(std::vector<Reminder>{a})));
  wait.make({"/agent"}).applicationDidFinishLaunching();
  FakeResponse* snooze = fakeResponse(@"quorvel.a", 1000);
  snooze.actionIdentifier = @"snooze-1h";
  auto completed = std::make_shared<std::atomic<int>>(0);
  [clicked deliverResponse:snooze
             whenCompleted:^{
               ++*completed;
             }
                   handled:^{
                   }];
  ASSERT_TRUE(testing::runMainLoopUntil([&] { return wait.queue.terminations() > 0; }, 10.0));
  EXPECT_EQ(*completed, 1);
  EXPECT_THAT([clicked events],
              ElementsAre(category, "add quorvel.a category quorvel.reminder in 3600"));
  EXPECT_TRUE([wait.systemWorkspace opened].empty());
  EXPECT_TRUE(wait.settings.has(kSnoozesKey)) << wait.logger.text();
}

// Calls the agent's callbacks, recording when each begins and ends and whether two ever ran at
// once. The first one also has the centre deliver a new click, and waits until the centre is
// done with it, so that it comes while the held ones are handed over.
class OverlapRecordingDelegate final : public NotificationCenterDelegate {
 public:
  OverlapRecordingDelegate(NotificationAgent& agent, std::function<void()> duringTheFirst)
      : agent_(agent), duringTheFirst_(std::move(duringTheFirst)) {}

  void willPresentNotification(const Notification& notification,
                               std::function<void(std::uint64_t)> completion) override {
    agent_.willPresentNotification(notification, std::move(completion));
  }
  void didReceiveNotificationResponse(const NotificationResponse& response,
                                      std::function<void()> completion) override {
    const std::string& identifier = response.notification.request.identifier;
    if (++inside_ > 1) overlapped_ = true;
    record("begin " + identifier);
    if (!firstDone_.exchange(true)) duringTheFirst_();
    agent_.didReceiveNotificationResponse(response, std::move(completion));
    record("end " + identifier);
    --inside_;
  }

  std::vector<std::string> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  bool overlapped() const { return overlapped_; }

 private:
  void record(std::string event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
  }

  NotificationAgent& agent_;
  std::function<void()> duringTheFirst_;
  std::atomic<int> inside_{0};
  std::atomic<bool> overlapped_{false};
  std::atomic<bool> firstDone_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
};

// Clicks held until the agent is ready are handed over in their order, and a click that comes
// meanwhile waits its turn instead of running beside them; one that comes later reaches the agent
// on the centre's thread. Each reaches the agent once, each handler of the centre's is called
// once, and each link is opened in that order on the main thread, never on the centre's.
TEST(MacAgentTest, AClickDuringTheHandOverOfHeldOnesIsHandledOnceInItsTurnOnTheMainThread) {
  FakeSystemCenter* system = [[FakeSystemCenter alloc] initWithRemovalDelay:0];
  MacAgent run(system);
  NotificationAgent& agent = run.make({"/agent"});
  NSString* const identifiers[] = {@"quorvel.a", @"quorvel.b", @"quorvel.c", @"quorvel.d"};
  const std::string links[] = {"com.tamberlo.quorvel://notification/1/2/invoice/3/a",
                               "com.tamberlo.quorvel://notification/1/2/invoice/3/b",
                               "com.tamberlo.quorvel://notification/1/2/invoice/3/c",
                               "com.tamberlo.quorvel://notification/1/2/invoice/3/d"};
  auto completed = std::make_shared<std::array<std::atomic<int>, 4>>();
  auto returned = std::make_shared<std::atomic<int>>(0);
  auto click = [&](int i) {
    const auto at = static_cast<std::size_t>(i);
    [system deliverResponse:fakeResponse(identifiers[at], 1000 + i, @(links[at].c_str()))
        whenCompleted:^{
          ++(*completed)[at];
        }
        handled:^{
          ++*returned;
        }];
  };
  click(0);
  click(1);
  ASSERT_TRUE(testing::runMainLoopUntil([&] { return *returned == 2; }, 10.0));
  EXPECT_EQ((*completed)[0] + (*completed)[1], 0) << "held until the agent is ready";

  OverlapRecordingDelegate delegate(agent, [&] {
    click(2);
    // Not the main thread's run loop: the centre answers on a queue of its own.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (*returned < 3 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  run.center.setDelegate(&delegate);  // the hand-over, on the main thread as at launch
  ASSERT_TRUE(
      testing::runMainLoopUntil([&] { return [run.systemWorkspace opened].size() == 3; }, 10.0));
  click(3);  // the agent is ready: on the centre's thread

  ASSERT_TRUE(
      testing::runMainLoopUntil([&] { return [run.systemWorkspace opened].size() == 4; }, 10.0));
  EXPECT_THAT(delegate.events(),
              ElementsAre("begin quorvel.a", "end quorvel.a", "begin quorvel.b", "end quorvel.b",
                          "begin quorvel.c", "end quorvel.c", "begin quorvel.d", "end quorvel.d"));
  EXPECT_FALSE(delegate.overlapped());
  ASSERT_TRUE(testing::runMainLoopUntil([&] { return (*completed)[3] > 0; }, 10.0));
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ((*completed)[i], 1) << "response " << i;
  EXPECT_THAT([run.systemWorkspace opened],
              ElementsAre(links[0] + " on the main thread", links[1] + " on the main thread",
                          links[2] + " on the main thread", links[3] + " on the main thread"));
}

// A log whose flush takes all the time it is given on the main thread, as the run's own end may,
// and none in the backstop's last words.
class SlowFlushLogger final : public Logger {
 public:
  void log(LogLevel, std::string_view) override {}
  bool debugEnabled() override { return false; }
  void flush(double seconds) override {
    if ([NSThread isMainThread]) {
      std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    }
  }
};

// A run in response-wait mode that a click ends, as the process runs it: the agent's end comes a
// second after the click, flushes the log for as long as it may, and then waits for a removal
// that was asked for just before and that the centre confirms 0.8 s late. Never returns.
[[noreturn]] void endARunAfterAClickWithALateRemoval() {
  FakeSystemCenter* system = [[FakeSystemCenter alloc] initWithRemovalDelay:0.8];
  // Never destroyed, as in the process.
  auto& logger = *new SlowFlushLogger;
  auto& center = *new MacNotificationCenter(system, logger);
  auto& queue = *new MacMainQueue(
      [&center] {
        std::fputs(center.awaitRemovals(kRemovalFlushSeconds) ? "removals confirmed\n"
                                                              : "removals not confirmed\n",
                   stderr);
      },
      kRemovalFlushSeconds);
  auto& backstop = *new ProcessBackstop([] {
    std::fputs("ended by the backstop\n", stderr);
    _exit(3);
  });
  auto& clock = *new testing::SettableClock;
  auto& settings = *new testing::InMemorySettingsStore;
  auto& files = *new PosixFileSystem;
  auto& workspace = *new MacWorkspace(queue, logger, [[FakeWorkspace alloc] init]);
  auto& refresh = *new NoRefresh;
  auto& process = *new AgentProcess(
      AgentServices{queue, backstop, clock, settings, files, workspace, logger, center, refresh,
                    Error{"test", 1, "no run lock in this test"}},
      {"/agent"});
  process.applicationDidFinishLaunching();

  [system deliverResponse:fakeResponse(@"quorvel.a", 1000)
            whenCompleted:^{
            }
                  handled:^{
                  }];
  dispatch_after(dispatch_time(DISPATCH_TIME_NOW, 900'000'000),
                 dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0), ^{
                   (void)center.removeDeliveredNotifications({"quorvel.a"});
                 });
  testing::runMainLoopUntil([] { return false; }, 30.0);
  std::fputs("the run did not end\n", stderr);
  _exit(4);
}

// The end that a click asks for is the main thread's, with the log flushed and the centre's
// removals confirmed; the backstop armed with it leaves room for both.
TEST(MacAgentDeathTest, ALateRemovalAfterAClickIsAwaitedBeforeTheBackstopEndsTheRun) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // no fork without exec in a Cocoa process
  EXPECT_EXIT(endARunAfterAClickWithALateRemoval(), ::testing::ExitedWithCode(0),
              "removals confirmed");
}

// The forwarder the agent puts between the layer and NSWorkspace hands the URL to the workspace
// and its answer back. (A fake stands in for the workspace, which would open the link.)
TEST(MacWorkspaceTest, TheForwarderHandsTheURLToTheWorkspace) {
  FakeWorkspace* system = [[FakeWorkspace alloc] init];
  id standIn = system;  // answers openURL: as NSWorkspace does
  QuorvelWorkspaceForwarder* forwarder =
      [[QuorvelWorkspaceForwarder alloc] initWithWorkspace:standIn];
  EXPECT_TRUE([forwarder openURL:[NSURL URLWithString:@"com.tamberlo.quorvel://notification/1"]]);
  EXPECT_THAT([system opened], ElementsAre("com.tamberlo.quorvel://notification/1 on the main "
                                           "thread"));
}

}  // namespace
}  // namespace quorvel
