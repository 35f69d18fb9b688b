// The agent's protocol: modes, time limits, dispatch, the result file, permissions and responses.
#include "app/notification_agent.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/bundles_posix.h"
#include "platform/posix/file_system_posix.h"
#include "tests/support/fakes.h"
#include "tests/support/temp_dir.h"

namespace quorvel {
namespace {

using ::quorvel::testing::FakeMainQueue;
using ::quorvel::testing::FakeNotificationCenter;
using ::quorvel::testing::InMemorySettingsStore;
using ::quorvel::testing::RecordingProcessRunner;
using ::quorvel::testing::RecordingWorkspace;
using ::quorvel::testing::TempDir;
using ::testing::ElementsAre;

// The fixture builds one NotificationAgent over in-memory fakes and real POSIX files in a
// temporary directory. Tests that need a fresh clock or center for each case construct their own
// agent instead.
class NotificationAgentTest : public ::testing::Test {
 protected:
  std::string outputPath() const { return dir_.file("result"); }

  // This replaces any earlier agent, so one test can launch several times. The same FakeMainQueue
  // fills both queue slots of HostServices, so everything the agent posts runs on the clock the
  // test advances. The last argument is a path with no file at it.
  NotificationAgent& launch(std::vector<std::string> arguments) {
    agent_ = std::make_unique<NotificationAgent>(
        center_,
        HostServices{queue_, queue_, settings_, files_, bundles_, processes_, workspace_},
        std::move(arguments), dir_.file("launchctl-that-does-not-exist"));
    // Nothing happens before this call. The tests show that it sets the center's delegate and
    // starts the operation and its timer from time zero.
    agent_->applicationDidFinishLaunching();
    return *agent_;
  }
  NotificationAgent& launchOperation(const std::string& operation) {
    // The arguments are the program, the operation word, the input file and the output file.
    // RejectedLauncherLeavesTheRecordedOneAlone also passes a fifth argument.
    return launch({"/agent", operation, dir_.file("input.json"), outputPath()});
  }

  // The result file's content, or "<none>" when no file was written.
  std::string result() const {
    PosixFileSystem files;
    auto content = files.readFile(outputPath());
    return content ? content.value() : "<none>";
  }

  TempDir dir_;
  FakeMainQueue queue_;
  FakeNotificationCenter center_;
  InMemorySettingsStore settings_;
  PosixFileSystem files_;
  // bundles_ is built from files_. This works because members are initialised in declaration order
  // and files_ comes first.
  PosixBundles bundles_{files_};
  RecordingProcessRunner processes_;
  RecordingWorkspace workspace_;
  // agent_ is declared last, so it is destroyed first, before the fakes and files it was given.
  std::unique_ptr<NotificationAgent> agent_;
};

// With fewer than four arguments the agent runs no operation. It only becomes the center's
// delegate, ends after exactly 10 s and writes no result.
TEST_F(NotificationAgentTest, FewerThanFourArgumentsWaitsTenSecondsAndWritesNothing) {
  const std::vector<std::vector<std::string>> cases = {
      {"/agent"}, {"/agent", "status"}, {"/agent", "status", "in.json"}};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Each case gets its own queue and center, so every clock starts at zero and the call list
    // holds only that case's calls.
    FakeMainQueue queue;
    FakeNotificationCenter center;
    NotificationAgent agent(
        center, HostServices{queue, queue, settings_, files_, bundles_, processes_, workspace_},
        cases[i]);
    agent.applicationDidFinishLaunching();
    EXPECT_THAT(center.callKinds(), ElementsAre("setDelegate")) << "case " << i;
    EXPECT_EQ(center.delegate(), &agent) << "case " << i;
    // Advancing 9.999 s and then 0.001 s brackets the deadline, so a timer even a millisecond
    // early or late fails.
    queue.fastForwardBy(9.999);
    EXPECT_FALSE(queue.terminated()) << "case " << i;
    queue.fastForwardBy(0.001);
    EXPECT_TRUE(queue.terminated()) << "case " << i;
    EXPECT_DOUBLE_EQ(queue.terminatedAt(), 10.0) << "case " << i;
    EXPECT_FALSE(agent.output().has_value()) << "case " << i;
  }
  EXPECT_EQ(result(), "<none>");
}

TEST_F(NotificationAgentTest, UnknownOperationWordsAreReportedAtOnce) {
  // Operation words match exactly, so a change of case, a different spelling, an empty word or a
  // trailing space makes the operation unknown.
  for (const std::string word : {"Status", "CLEAR", "", "synchronise", "status "}) {
    TempDir dir;
    FakeMainQueue queue;
    NotificationAgent agent(
        center_, HostServices{queue, queue, settings_, files_, bundles_, processes_, workspace_},
        {"/agent", word, "in", dir.file("out")});
    agent.applicationDidFinishLaunching();
    // runUntilIdle advances no time, so the error is written and the agent ends without waiting
    // for any timer.
    queue.runUntilIdle();
    EXPECT_TRUE(queue.terminated()) << "word '" << word << "'";
    EXPECT_EQ(testing::readFileOrDie(dir.file("out")), "ERROR: unknown operation") << word;
  }
}

TEST_F(NotificationAgentTest, WatchdogDelaysDependOnTheOperation) {
  struct Case {
    const char* operation;
    double limit;
  } cases[] = {{"request", 115.0}, {"status", 25.0}, {"synchronize", 25.0}};
  for (const auto& c : cases) {
    TempDir dir;
    // Every operation gets a readable input file holding an empty JSON array.
    testing::writeFileOrDie(dir.file("in"), "[]");
    FakeMainQueue queue;
    FakeNotificationCenter center;  // never answers
    NotificationAgent agent(
        center, HostServices{queue, queue, settings_, files_, bundles_, processes_, workspace_},
        {"/agent", c.operation, dir.file("in"), dir.file("out")});
    agent.applicationDidFinishLaunching();
    queue.fastForwardBy(c.limit - 0.001);
    EXPECT_FALSE(queue.terminated()) << c.operation;
    queue.fastForwardBy(0.001);
    EXPECT_TRUE(queue.terminated()) << c.operation;
    EXPECT_EQ(testing::readFileOrDie(dir.file("out")), "ERROR: operation timed out")
        << c.operation;
  }
}

TEST_F(NotificationAgentTest, FirstReportToReachTheMainQueueWins) {
  launchOperation("status");
  auto completions = center_.takeSettingsCompletions();
  ASSERT_EQ(completions.size(), 1u);
  // The answer arrives on another thread just before the watchdog falls due.
  queue_.fastForwardBy(24.9);
  std::thread([&] { completions[0](NotificationSettings{kAuthorizationDenied}); }).join();
  // The thread was joined before this call, so its report reached the main queue first. The file
  // therefore stays DENIED through both this finish and the timeout at 25 s.
  agent_->finish("SECOND");
  queue_.fastForwardBy(10);
  EXPECT_EQ(result(), "DENIED");
}

// clear withdraws pending requests before delivered ones, deletes the stored plan under kPlanKey
// and leaves the value under kLauncherKey as it was.
TEST_F(NotificationAgentTest, ClearRemovesEverythingAndThePlanButKeepsTheLauncher) {
  settings_.setData(kPlanKey, "[]");
  settings_.setString(kLauncherKey, "/Applications/Host.app/Contents/MacOS/Host");
  launchOperation("clear");
  queue_.runUntilIdle();
  EXPECT_THAT(center_.callKinds(),
              ElementsAre("setDelegate", "removeAllPendingNotificationRequests",
                          "removeAllDeliveredNotifications"));
  EXPECT_FALSE(settings_.has(kPlanKey));
  EXPECT_EQ(settings_.stringForKey(kLauncherKey), "/Applications/Host.app/Contents/MacOS/Host");
  EXPECT_EQ(result(), "OK");
  EXPECT_TRUE(queue_.terminated());
}

TEST_F(NotificationAgentTest, ResultReplacesAnExistingFileWhole) {
  // The earlier content is longer than "OK". If the file were only overwritten in place, its
  // leftover bytes would show after the new result.
  testing::writeFileOrDie(outputPath(), "a much longer earlier result\n");
  launchOperation("clear");
  queue_.runUntilIdle();
  EXPECT_EQ(result(), "OK");
}

TEST_F(NotificationAgentTest, UnwritableOutputIsDroppedAndTheAgentStillEnds) {
  // The output's folder does not exist. The agent still terminates, and the check on
  // missing-folder shows that it did not create the folder.
  launch({"/agent", "clear", "in", dir_.file("missing-folder/result")});
  queue_.runUntilIdle();
  EXPECT_TRUE(queue_.terminated());
  EXPECT_FALSE(files_.fileExists(dir_.file("missing-folder")));
}

TEST_F(NotificationAgentTest, RelativeOutputPathIsTakenFromTheWorkingDirectory) {
  // The operation word is unknown, yet the output path is already resolved at launch: out/result
  // becomes the working directory plus /out/result.
  NotificationAgent& agent = launch({"/agent", "bogus", "in", "out/result"});
  EXPECT_EQ(agent.output(), files_.currentDirectory() + "/out/result");
}

TEST_F(NotificationAgentTest, RejectedLauncherLeavesTheRecordedOneAlone) {
  settings_.setString(kLauncherKey, "/earlier/launcher");
  for (const std::string& launcher :
       std::vector<std::string>{"", dir_.file("nothing-here"), "relative/nothing"}) {
    // The fifth argument is empty, an absolute path with nothing at it, or a relative path. None
    // of them replaces the launcher recorded under kLauncherKey.
    launch({"/agent", "bogus", "in", outputPath(), launcher});
    EXPECT_EQ(settings_.stringForKey(kLauncherKey), "/earlier/launcher") << launcher;
  }
}

// ---- Permissions ----

TEST_F(NotificationAgentTest, StatusMapsEveryAuthorizationValue) {
  // Every raw authorization value maps to one of three words. 1 becomes DENIED, 2 and 3 become
  // GRANTED, and 0, 4 and -1 become NOT_REQUESTED.
  struct Case {
    std::int64_t status;
    const char* result;
  } cases[] = {{0, "NOT_REQUESTED"}, {1, "DENIED"},        {2, "GRANTED"},
               {3, "GRANTED"},       {4, "NOT_REQUESTED"}, {-1, "NOT_REQUESTED"}};
  for (const auto& c : cases) {
    TempDir dir;
    FakeMainQueue queue;
    FakeNotificationCenter center;
    // Each case has its own process runner, so an empty runs() list shows that this run started no
    // process.
    RecordingProcessRunner processes;
    NotificationAgent agent(
        center, HostServices{queue, queue, settings_, files_, bundles_, processes, workspace_},
        {"/agent", "status", "in", dir.file("out")});
    agent.applicationDidFinishLaunching();
    auto completions = center.takeSettingsCompletions();
    ASSERT_EQ(completions.size(), 1u);
    // The completion runs on another thread. Its result reaches the file only after runUntilIdle
    // drains the queue.
    std::thread([&] { completions[0](NotificationSettings{c.status}); }).join();
    queue.runUntilIdle();
    EXPECT_EQ(testing::readFileOrDie(dir.file("out")), c.result) << "status " << c.status;
    EXPECT_TRUE(processes.runs().empty()) << "status never installs the job";
  }
}

TEST_F(NotificationAgentTest, RequestAsksForAlertSoundAndBadge) {
  launchOperation("request");
  auto calls = center_.calls();
  // calls[0] is setDelegate, so the authorization request must be the second call, and its options
  // must equal 7.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].kind, "requestAuthorization");
  EXPECT_EQ(calls[1].options, 7u);
}

TEST_F(NotificationAgentTest, RequestReportsTheStatusReadAfterTheAnswer) {
  struct Case {
    bool granted;
    std::optional<Error> error;
    std::int64_t status;
    const char* result;
  } cases[] = {
      {true, std::nullopt, 2, "GRANTED"},
      {false, std::nullopt, 2, "GRANTED"},  // the granted flag is ignored
      {true, std::nullopt, 1, "DENIED"},
      {false, Error{"UNErrorDomain", 1, "Notifications are not allowed"}, 1, "DENIED"},
      {false, Error{"UNErrorDomain", 1, "Notifications are not allowed"}, 3, "GRANTED"},
  };
  // The word written comes from the settings read after authorization, not from the granted flag.
  // An UNErrorDomain error with code 1 still leads to that read, so the last two cases differ only
  // in the status read afterwards.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    TempDir dir;
    FakeMainQueue queue;
    FakeNotificationCenter center;
    NotificationAgent agent(
        center, HostServices{queue, queue, settings_, files_, bundles_, processes_, workspace_},
        {"/agent", "request", "in", dir.file("out")});
    agent.applicationDidFinishLaunching();
    auto requests = center.takeAuthorizationCompletions();
    ASSERT_EQ(requests.size(), 1u) << "case " << i;
    // The authorization completion must come first. Only after it runs does a settings completion
    // appear to be taken.
    std::thread([&] { requests[0](c.granted, c.error); }).join();
    auto settings = center.takeSettingsCompletions();
    ASSERT_EQ(settings.size(), 1u) << "case " << i;
    std::thread([&] { settings[0](NotificationSettings{c.status}); }).join();
    queue.runUntilIdle();
    EXPECT_EQ(testing::readFileOrDie(dir.file("out")), c.result) << "case " << i;
  }
}

// Code 2 in UNErrorDomain, and code 1 in another domain, are written as "ERROR: " followed by the
// error's description, and no settings query follows.
TEST_F(NotificationAgentTest, RequestFailingWithAnyOtherErrorReportsItsDescription) {
  const Error errors[] = {{"UNErrorDomain", 2, "Notifications are unavailable"},
                          {"OtherDomain", 1, "Something else went wrong"}};
  for (const auto& error : errors) {
    TempDir dir;
    FakeMainQueue queue;
    FakeNotificationCenter center;
    NotificationAgent agent(
        center, HostServices{queue, queue, settings_, files_, bundles_, processes_, workspace_},
        {"/agent", "request", "in", dir.file("out")});
    agent.applicationDidFinishLaunching();
    // Here the completion is called on the test thread itself, with the granted flag true and the
    // error set.
    center.takeAuthorizationCompletions().at(0)(true, error);
    queue.runUntilIdle();
    EXPECT_EQ(testing::readFileOrDie(dir.file("out")), "ERROR: " + error.description);
    EXPECT_TRUE(center.takeSettingsCompletions().empty()) << "no settings query follows";
  }
}

// With no answer, the result file stays absent until the 115 s request timeout fires. The check at
// 114.9 s rules out an earlier write.
TEST_F(NotificationAgentTest, UnansweredRequestTimesOutAfter115Seconds) {
  launchOperation("request");
  queue_.fastForwardBy(114.9);
  EXPECT_EQ(result(), "<none>");
  queue_.fastForwardBy(0.1);
  EXPECT_EQ(result(), "ERROR: operation timed out");
}

// ---- Responses ----

NotificationResponse responseWithUserInfo(UserInfo userInfo) {
  // Only the identifier and userInfo are set. The rest of the response keeps its default values.
  NotificationResponse response;
  response.notification.request.identifier = "quorvel.r-1";
  response.notification.request.content.userInfo = std::move(userInfo);
  return response;
}

TEST_F(NotificationAgentTest, WillPresentAnswersSoundListAndBanner) {
  // The agent is launched with only the program name, and it still answers willPresent.
  launch({"/agent"});
  std::uint64_t answered = 0;
  agent_->willPresentNotification(Notification{}, [&](std::uint64_t options) { answered = options; });
  // The options passed to the handler must equal 26.
  EXPECT_EQ(answered, 26u);
}

// A link is opened only when userInfo has the key deepLink holding a string with this exact
// lower-case scheme and notification host that also parses as a URL. A wrong key, a non-string
// value, another scheme, changed case or spaces are all refused.
TEST_F(NotificationAgentTest, ResponseOpensOnlyDeepLinksOfTheHost) {
  const std::string good = "com.tamberlo.quorvel://notification/12/2024/invoice/345/r-1";
  struct Case {
    UserInfo userInfo;
    bool opened;
  } cases[] = {
      {{{"deepLink", good}}, true},
      {{}, false},
      {{{"deepLink", 42.0}}, false},
      {{{"deepLink", nullptr}}, false},
      {{{"deepLink", true}}, false},
      {{{"link", good}}, false},
      {{{"deepLink", "https://example.com/notification/1"}}, false},
      {{{"deepLink", "COM.TAMBERLO.QUORVEL://notification/12/2024/invoice/345/r-1"}}, false},
      {{{"deepLink", "com.tamberlo.quorvel://Notification/12/2024/invoice/345/r-1"}}, false},
      {{{"deepLink", "com.tamberlo.quorvel://notification/12/2024/in voice/345/r 1"}}, false},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    FakeMainQueue queue;
    RecordingWorkspace workspace;
    FakeNotificationCenter center;
    NotificationAgent agent(
        center, HostServices{queue, queue, settings_, files_, bundles_, processes_, workspace},
        {"/agent"});
    agent.applicationDidFinishLaunching();
    int completions = 0;
    // The response arrives on another thread. Whether or not a link is opened, the completion
    // handler must run exactly once.
    std::thread([&] {
      agent.didReceiveNotificationResponse(responseWithUserInfo(cases[i].userInfo),
                                           [&] { ++completions; });
    }).join();
    EXPECT_EQ(completions, 1) << "case " << i;
    EXPECT_EQ(workspace.urls().size(), cases[i].opened ? 1u : 0u) << "case " << i;
    if (cases[i].opened) {
      EXPECT_EQ(workspace.urls()[0], good);
    }
    // A launch without an operation would end at 10 s, but a response ends the run at exactly 1.0
    // s.
    queue.fastForwardBy(0.999);
    EXPECT_FALSE(queue.terminated()) << "case " << i;
    queue.fastForwardBy(0.001);
    EXPECT_TRUE(queue.terminated()) << "case " << i;
    EXPECT_DOUBLE_EQ(queue.terminatedAt(), 1.0) << "case " << i;
  }
}

TEST_F(NotificationAgentTest, ResponseDuringAnOperationEndsTheRunWithoutAResult) {
  launchOperation("status");
  // A response at 3 s ends the status operation one second later, at 4 s, with no result.
  queue_.fastForwardBy(3);
  agent_->didReceiveNotificationResponse(responseWithUserInfo({}), [] {});
  queue_.fastForwardBy(1);
  EXPECT_TRUE(queue_.terminated());
  // The status answer comes too late: the application has ended.
  center_.takeSettingsCompletions().at(0)(NotificationSettings{kAuthorizationAuthorized});
  // Another 30 s passes the 25 s status timeout, yet no file appears, because both the late answer
  // and the timeout came after the agent ended.
  queue_.fastForwardBy(30);
  EXPECT_EQ(result(), "<none>");
}

}  // namespace
}  // namespace quorvel
