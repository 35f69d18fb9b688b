// The agent's protocol: modes, time limits, dispatch, the result file, permissions and responses.
#include "app/notification_agent.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "refresh/launcher.h"
#include "sync/notification_requests.h"
#include "sync/snooze.h"
#include "tests/support/agent_harness.h"

namespace quorvel {
namespace {

using ::quorvel::testing::AgentHarness;
using ::testing::ElementsAre;

// Runs `completion` on a thread of its own, as the centre does.
template <typename F>
void onAnotherThread(F&& completion) {
  std::thread(std::forward<F>(completion)).join();
}

TEST(NotificationAgentTest, FewerThanFourArgumentsWaitsTenSecondsAndWritesNothing) {
  const std::vector<std::vector<std::string>> cases = {
      {"/agent"}, {"/agent", "status"}, {"/agent", "status", "in.json"}};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    AgentHarness h;
    NotificationAgent& agent = h.launch(cases[i]);
    EXPECT_THAT(h.center.callKinds(), ElementsAre("setDelegate", "setNotificationCategories"))
        << "case " << i;
    EXPECT_EQ(h.center.delegate(), &agent) << "case " << i;
    h.queue.fastForwardBy(9.999);
    EXPECT_FALSE(h.queue.terminated()) << "case " << i;
    h.queue.fastForwardBy(0.001);
    EXPECT_TRUE(h.queue.terminated()) << "case " << i;
    EXPECT_DOUBLE_EQ(h.queue.terminatedAt(), 10.0) << "case " << i;
    EXPECT_FALSE(agent.output().has_value()) << "case " << i;
    EXPECT_TRUE(h.settings.changes().empty()) << "case " << i;
  }
}

TEST(NotificationAgentTest, UnknownOperationWordsAreReportedAtOnce) {
  for (const std::string word : {"Status", "CLEAR", "", "synchronise", "status "}) {
    AgentHarness h;
    h.launchOperation(word);
    h.queue.runUntilIdle();
    EXPECT_TRUE(h.queue.terminated()) << "word '" << word << "'";
    EXPECT_EQ(h.result(), "ERROR: unknown operation") << word;
  }
}

TEST(NotificationAgentTest, WatchdogDelaysDependOnTheOperation) {
  struct Case {
    const char* operation;
    double limit;
  } cases[] = {{"request", 115.0}, {"status", 25.0}, {"synchronize", 25.0}};
  for (const auto& c : cases) {
    AgentHarness h;  // the centre never answers
    testing::writeFileOrDie(h.inputPath(), "[]");
    h.launchOperation(c.operation);
    h.queue.fastForwardBy(c.limit - 0.001);
    EXPECT_FALSE(h.queue.terminated()) << c.operation;
    h.queue.fastForwardBy(0.001);
    EXPECT_TRUE(h.queue.terminated()) << c.operation;
    EXPECT_EQ(h.result(), "ERROR: operation timed out") << c.operation;
  }
}

TEST(NotificationAgentTest, FirstReportToReachTheMainQueueWins) {
  AgentHarness h;
  NotificationAgent& agent = h.launchOperation("status");
  auto completions = h.center.takeSettingsCompletions();
  ASSERT_EQ(completions.size(), 1u);
  // The answer arrives on another thread just before the watchdog falls due.
  h.queue.fastForwardBy(24.9);
  onAnotherThread([&] { completions[0](NotificationSettings{kAuthorizationDenied}); });
  agent.finish("SECOND");
  h.queue.fastForwardBy(10);
  EXPECT_EQ(h.result(), "DENIED");
}

// "clear" changes the centre and the stored plan, so it waits while another run holds the run
// lock; a lock that cannot be used at all does not stop it.
TEST(NotificationAgentTest, ClearWaitsForTheRunLock) {
  AgentHarness h;
  EXPECT_TRUE(h.settings.setData(kPlanKey, "[]"));
  h.runLock.setHeldElsewhere(true);
  h.launchOperation("clear");
  h.queue.fastForwardBy(3);
  EXPECT_THAT(h.center.callKinds(), ElementsAre("setDelegate", "setNotificationCategories"));
  EXPECT_TRUE(h.settings.has(kPlanKey));
  h.runLock.setHeldElsewhere(false);
  h.queue.fastForwardBy(0.1);
  EXPECT_FALSE(h.settings.has(kPlanKey));
  EXPECT_EQ(h.result(), "OK");

  AgentHarness broken;
  broken.runLock.setFailure(Error{kPosixErrorDomain, 30, "read-only"});
  broken.launchOperation("clear");
  broken.queue.runUntilIdle();
  EXPECT_EQ(broken.result(), "OK");
  EXPECT_EQ(broken.center.callKinds().size(), 4u);
}

TEST(NotificationAgentTest, ClearRemovesEverythingAndThePlanButKeepsTheLauncher) {
  AgentHarness h;
  EXPECT_TRUE(h.settings.setData(kPlanKey, "[]"));
  EXPECT_TRUE(
      h.settings.setString(kLauncherSettingsKey, "/Applications/Host.app/Contents/MacOS/Host"));
  h.launchOperation("clear");
  h.queue.runUntilIdle();
  EXPECT_THAT(h.center.callKinds(), ElementsAre("setDelegate", "setNotificationCategories",
                                                "removeAllPendingNotificationRequests",
                                                "removeAllDeliveredNotifications"));
  EXPECT_FALSE(h.settings.has(kPlanKey));
  EXPECT_EQ(h.settings.stringForKey(kLauncherSettingsKey),
            "/Applications/Host.app/Contents/MacOS/Host");
  EXPECT_EQ(h.result(), "OK");
  EXPECT_TRUE(h.queue.terminated());
}

// A centre that cannot withdraw its notifications (its store cannot be read or written) makes
// "clear" an error, never "OK": the plan, which still describes what is in the centre, stays for
// the next run; the job is removed all the same.
TEST(NotificationAgentTest, ClearThatCannotWithdrawIsAnErrorAndKeepsThePlan) {
  const Error full{kPosixErrorDomain, 28, "cannot write /state/x: No space left on device"};
  for (const char* failing :
       {"removeAllPendingNotificationRequests", "removeAllDeliveredNotifications"}) {
    SCOPED_TRACE(failing);
    AgentHarness h;
    EXPECT_TRUE(h.settings.setData(kPlanKey, "[]"));
    testing::makeDirsOrDie(h.dir.file("LaunchAgents"));
    const std::string job =
        h.dir.file("LaunchAgents/com.tamberlo.quorvel.notification-refresh.plist");
    testing::writeFileOrDie(job, "old job");
    h.center.setRemovalFailure(failing, full);
    h.launchOperation("clear");
    h.queue.runUntilIdle();
    EXPECT_EQ(h.result(), "ERROR: the notifications could not be withdrawn: " + full.description);
    EXPECT_THAT(h.center.callKinds(), ElementsAre("setDelegate", "setNotificationCategories",
                                                  "removeAllPendingNotificationRequests",
                                                  "removeAllDeliveredNotifications"));
    EXPECT_TRUE(h.settings.has(kPlanKey));
    EXPECT_FALSE(h.files.fileExists(job));
  }
}

TEST(NotificationAgentTest, ResultReplacesAnExistingFileWhole) {
  AgentHarness h;
  testing::writeFileOrDie(h.outputPath(), "a much longer earlier result\n");
  h.launchOperation("clear");
  h.queue.runUntilIdle();
  EXPECT_EQ(h.result(), "OK");
}

TEST(NotificationAgentTest, UnwritableOutputIsDroppedAndTheAgentStillEnds) {
  AgentHarness h;
  h.launch({"/agent", "clear", "in", h.dir.file("missing-folder/result")});
  h.queue.runUntilIdle();
  EXPECT_TRUE(h.queue.terminated());
  EXPECT_FALSE(h.files.fileExists(h.dir.file("missing-folder")));
  EXPECT_EQ(h.logger.linesContaining("cannot write the result file").size(), 1u) << h.logger.text();
}

TEST(NotificationAgentTest, RelativeOutputPathIsTakenFromTheWorkingDirectory) {
  AgentHarness h;
  NotificationAgent& agent = h.launch({"/agent", "bogus", "in", "out/result"});
  EXPECT_EQ(agent.output(), std::filesystem::current_path().string() + "/out/result");
}

// Without a working folder (it was removed) a relative output names no file: nothing is written
// rather than a file under "/"; nor for an empty output path. An absolute output is written as
// always.
TEST(NotificationAgentTest, OutputThatNamesNoFileIsNotWritten) {
  struct Case {
    const char* output;
    bool workingFolderGone;
    const char* why;
  } cases[] = {
      {"result", true,
       "no result file (output path \"result\"): the working folder cannot be determined (No "
       "such file or directory)"},
      {"", false, "no result file (output path \"\"): the path is empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    AgentHarness h;
    h.files.setWorkingFolderGone(c.workingFolderGone);
    NotificationAgent& agent = h.launch({"/agent", "clear", "in", c.output});
    EXPECT_EQ(agent.output(), std::nullopt);
    h.queue.runUntilIdle();
    EXPECT_TRUE(h.queue.terminated());
    EXPECT_EQ(h.logger.linesContaining(c.why).size(), 1u) << h.logger.text();
  }

  AgentHarness absolute;
  absolute.files.setWorkingFolderGone(true);
  absolute.launchOperation("clear");
  absolute.queue.runUntilIdle();
  EXPECT_EQ(absolute.result(), "OK");
}

TEST(NotificationAgentTest, RejectedLauncherLeavesTheRecordedOneAlone) {
  AgentHarness h;
  EXPECT_TRUE(h.settings.setString(kLauncherSettingsKey, "/earlier/launcher"));
  for (const std::string& launcher :
       std::vector<std::string>{"", h.dir.file("nothing-here"), "relative/nothing"}) {
    h.launch({"/agent", "bogus", "in", h.outputPath(), launcher});
    EXPECT_EQ(h.settings.stringForKey(kLauncherSettingsKey), "/earlier/launcher") << launcher;
  }
}

// ---- Permissions ----

TEST(NotificationAgentTest, StatusMapsEveryAuthorizationValue) {
  struct Case {
    std::int64_t status;
    const char* result;
  } cases[] = {{0, "NOT_REQUESTED"}, {1, "DENIED"},        {2, "GRANTED"},
               {3, "GRANTED"},       {4, "NOT_REQUESTED"}, {-1, "NOT_REQUESTED"}};
  for (const auto& c : cases) {
    AgentHarness h;
    h.launchOperation("status");
    auto completions = h.center.takeSettingsCompletions();
    ASSERT_EQ(completions.size(), 1u);
    onAnotherThread([&] { completions[0](NotificationSettings{c.status}); });
    h.queue.fastForwardBy(0.25);
    EXPECT_EQ(h.result(), c.result) << "status " << c.status;
    EXPECT_TRUE(h.settings.changes().empty()) << "status never installs the job";
    EXPECT_EQ(h.logger.text(), "status: " + std::string(c.result) + " in 0 ms\n");
  }
}

TEST(NotificationAgentTest, RequestAsksForAlertSoundAndBadge) {
  AgentHarness h;
  h.launchOperation("request");
  auto calls = h.center.calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[2].kind, "requestAuthorization");
  EXPECT_EQ(calls[2].options, 7u);
}

TEST(NotificationAgentTest, RequestReportsTheStatusReadAfterTheAnswer) {
  const Error notAllowed{"UNErrorDomain", 1, "Notifications are not allowed"};
  struct Case {
    bool granted;
    std::optional<Error> error;
    std::int64_t status;
    const char* result;
  } cases[] = {
      {true, std::nullopt, 2, "GRANTED"},
      {false, std::nullopt, 2, "GRANTED"},  // the granted flag is ignored
      {true, std::nullopt, 1, "DENIED"},
      {false, notAllowed, 1, "DENIED"},
      {false, notAllowed, 3, "GRANTED"},
      {false, notAllowed, 0, "NOT_REQUESTED"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    AgentHarness h;
    h.launchOperation("request");
    auto requests = h.center.takeAuthorizationCompletions();
    ASSERT_EQ(requests.size(), 1u) << "case " << i;
    onAnotherThread([&] { requests[0](c.granted, c.error); });
    auto settings = h.center.takeSettingsCompletions();
    ASSERT_EQ(settings.size(), 1u) << "case " << i;
    onAnotherThread([&] { settings[0](NotificationSettings{c.status}); });
    h.queue.runUntilIdle();
    EXPECT_EQ(h.result(), c.result) << "case " << i;
  }
}

TEST(NotificationAgentTest, GrantedRequestInstallsTheJobBeforeReporting) {
  AgentHarness h;
  EXPECT_TRUE(
      h.settings.setString(kLauncherSettingsKey, h.dir.file("gone/Host.app/Contents/MacOS/Host")));
  h.launchOperation("request");
  h.center.takeAuthorizationCompletions().at(0)(true, std::nullopt);
  // The install runs on the completion's thread, before the report is queued.
  onAnotherThread([&] {
    h.center.takeSettingsCompletions().at(0)(NotificationSettings{kAuthorizationAuthorized});
  });
  EXPECT_FALSE(h.settings.has(kLauncherSettingsKey)) << "an invalid recorded launcher is removed";
  EXPECT_EQ(h.result(), "<none>");
  h.queue.runUntilIdle();
  EXPECT_EQ(h.result(), "GRANTED");
}

TEST(NotificationAgentTest, RequestFailingWithAnyOtherErrorReportsItsDescription) {
  const Error errors[] = {{"UNErrorDomain", 2, "Notifications are unavailable"},
                          {"OtherDomain", 1, "Something else went wrong"}};
  for (const auto& error : errors) {
    AgentHarness h;
    EXPECT_TRUE(h.settings.setString(kLauncherSettingsKey, "/nowhere"));
    h.launchOperation("request");
    h.center.takeAuthorizationCompletions().at(0)(true, error);
    h.queue.runUntilIdle();
    EXPECT_EQ(h.result(), "ERROR: " + error.description);
    EXPECT_TRUE(h.center.takeSettingsCompletions().empty()) << "no settings query follows";
    EXPECT_TRUE(h.settings.has(kLauncherSettingsKey)) << "nothing is installed";
  }
}

TEST(NotificationAgentTest, UnansweredRequestTimesOutAfter115Seconds) {
  AgentHarness h;
  h.launchOperation("request");
  h.queue.fastForwardBy(114.9);
  EXPECT_EQ(h.result(), "<none>");
  h.queue.fastForwardBy(0.1);
  EXPECT_EQ(h.result(), "ERROR: operation timed out");
}

// ---- Responses ----

NotificationResponse responseWithUserInfo(UserInfo userInfo) {
  NotificationResponse response;
  response.notification.request.identifier = "quorvel.r-1";
  response.notification.request.content.userInfo = std::move(userInfo);
  return response;
}

TEST(NotificationAgentTest, WillPresentAnswersSoundListAndBanner) {
  AgentHarness h;
  NotificationAgent& agent = h.launch({"/agent"});
  std::uint64_t answered = 0;
  agent.willPresentNotification(Notification{}, [&](std::uint64_t options) { answered = options; });
  EXPECT_EQ(answered, 26u);
}

TEST(NotificationAgentTest, ResponseOpensOnlyDeepLinksOfTheHostInTheirUrlForm) {
  const std::string good = "com.tamberlo.quorvel://notification/12/2024/invoice/345/r-1";
  constexpr const char* kWrongPrefix =
      "link not opened: its deep link does not begin with com.tamberlo.quorvel://notification/";
  struct Case {
    UserInfo userInfo;
    const char* opened;  // nullptr: nothing is opened
    const char* logged;  // the end of the log line
  } cases[] = {
      {{{"deepLink", good}}, good.c_str(), "clicked: link opened"},
      {{}, nullptr, "link not opened: its user info holds no deep link"},
      {{{"deepLink", 42.0}}, nullptr, "link not opened: its deep link is not text"},
      {{{"deepLink", nullptr}}, nullptr, "link not opened: its deep link is not text"},
      {{{"deepLink", true}}, nullptr, "link not opened: its deep link is not text"},
      {{{"link", good}}, nullptr, "link not opened: its user info holds no deep link"},
      {{{"deepLink", "https://example.com/notification/1"}}, nullptr, kWrongPrefix},
      {{{"deepLink", "COM.TAMBERLO.QUORVEL://notification/12/2024/invoice/345/r-1"}},
       nullptr,
       kWrongPrefix},
      {{{"deepLink", "com.tamberlo.quorvel://Notification/12/2024/invoice/345/r-1"}},
       nullptr,
       kWrongPrefix},
      // What a URL cannot carry is percent-encoded, the prefix test stays on the raw text.
      {{{"deepLink", "com.tamberlo.quorvel://notification/12/2024/in voice/345/r 1"}},
       "com.tamberlo.quorvel://notification/12/2024/in%20voice/345/r%201",
       "clicked: link opened"},
      {{{"deepLink",
         "com.tamberlo.quorvel://notification/5/2026/yearEnd/3/ann\xC3\xA9"
         "e-cl\xC3\xB4ture"}},
       "com.tamberlo.quorvel://notification/5/2026/yearEnd/3/ann%C3%A9e-cl%C3%B4ture",
       "clicked: link opened"},
      {{{"deepLink", "com.tamberlo.quorvel://notification/1/2/50%/3/a%41"}},
       "com.tamberlo.quorvel://notification/1/2/50%25/3/a%41",
       "clicked: link opened"},
      // No URL at all: a NUL character.
      {{{"deepLink", std::string("com.tamberlo.quorvel://notification/1/2/k/3/") + '\0' + "x"}},
       nullptr,
       "link not opened: its deep link cannot become a URL"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    AgentHarness h;
    NotificationAgent& agent = h.launch({"/agent"});
    int completions = 0;
    onAnotherThread([&] {
      agent.didReceiveNotificationResponse(responseWithUserInfo(cases[i].userInfo),
                                           [&] { ++completions; });
    });
    EXPECT_EQ(completions, 1) << "case " << i;
    EXPECT_EQ(h.workspace.urls(), cases[i].opened ? std::vector<std::string>{cases[i].opened}
                                                  : std::vector<std::string>{})
        << "case " << i;
    auto lines = h.logger.lines();
    ASSERT_EQ(lines.size(), 1u) << "case " << i << ": " << h.logger.text();
    EXPECT_EQ(lines[0].level, cases[i].opened ? LogLevel::kInfo : LogLevel::kError) << "case " << i;
    EXPECT_TRUE(lines[0].message.ends_with(cases[i].logged))
        << "case " << i << ": " << lines[0].message;
    h.queue.fastForwardBy(0.999);
    EXPECT_FALSE(h.queue.terminated()) << "case " << i;
    h.queue.fastForwardBy(0.001);
    EXPECT_TRUE(h.queue.terminated()) << "case " << i;
    EXPECT_DOUBLE_EQ(h.queue.terminatedAt(), 1.0) << "case " << i;
  }
}

// The two snooze actions put the notification off and open nothing; every other action is a
// click as before.
TEST(NotificationAgentTest, SnoozeActionsAddTheRequestAgainAndOpenNothing) {
  constexpr std::int64_t kNowMs = 1'700'000'000'000;  // 2023-11-14T22:13:20Z
  const Reminder planned("r-1", "invoice", 345, 12, 2024, "Pay", "Now", kNowMs - 60'000);
  struct Case {
    const char* action;
    double interval;  // seconds until it is due again; 0: not snoozed
  } cases[] = {
      {"snooze-1h", 3600.0},
      // The fake clock's local time is UTC: 09:00 on 2023-11-15.
      {"snooze-tomorrow", 38'800.0},
      {kDefaultActionIdentifier, 0},
      {"com.apple.UNNotificationDismissActionIdentifier", 0},
      {"snooze-2h", 0},
  };
  for (const Case& c : cases) {
    AgentHarness h;
    ASSERT_TRUE(h.settings.setData(kPlanKey, encodeReminders(std::vector<Reminder>{planned})));
    NotificationAgent& agent = h.launch({"/agent"});
    NotificationResponse response;
    response.notification.request = notificationRequest(planned, kNowMs - 120'000);
    response.actionIdentifier = c.action;
    int completions = 0;
    onAnotherThread(
        [&] { agent.didReceiveNotificationResponse(response, [&] { ++completions; }); });
    h.queue.runUntilIdle();
    auto additions = h.center.takeAdditions();
    if (c.interval == 0) {
      EXPECT_EQ(completions, 1) << c.action;
      EXPECT_TRUE(additions.empty()) << c.action;
      EXPECT_EQ(h.workspace.urls().size(), 1u) << c.action;
      EXPECT_FALSE(h.settings.has(kSnoozesKey)) << c.action;
      continue;
    }
    // Done only once the centre has taken the request again.
    EXPECT_EQ(completions, 0) << c.action;
    ASSERT_EQ(additions.size(), 1u) << c.action;
    NotificationRequest expected = response.notification.request;
    expected.trigger = TimeIntervalTrigger{c.interval, false};
    EXPECT_EQ(additions[0].request, expected) << c.action;
    onAnotherThread([&] { additions[0].completion(std::nullopt); });
    h.queue.runUntilIdle();
    EXPECT_EQ(completions, 1) << c.action;
    EXPECT_TRUE(h.workspace.urls().empty()) << c.action;
    const auto calls = h.center.calls();
    EXPECT_EQ(calls.back().kind, "removeDeliveredNotifications") << c.action;
    EXPECT_THAT(calls.back().identifiers, ElementsAre("quorvel.r-1")) << c.action;
    ErrorOr<DecodedSnoozes> snoozes =
        decodeSnoozes(h.settings.dataForKey(kSnoozesKey).value_or(""));
    ASSERT_TRUE(snoozes.ok()) << c.action;
    const Snooze expectedSnooze{planned, kNowMs + static_cast<std::int64_t>(c.interval * 1000),
                                true, responseKey(response)};
    EXPECT_THAT(snoozes.value().snoozes, ElementsAre(expectedSnooze)) << c.action;
    // The plan keeps its form: the reminder as the host sent it.
    EXPECT_EQ(h.settings.dataForKey(kPlanKey), encodeReminders(std::vector<Reminder>{planned}));
    const double handledAt = h.queue.elapsed();
    h.queue.fastForwardBy(1.0);
    EXPECT_TRUE(h.queue.terminated()) << c.action;
    EXPECT_DOUBLE_EQ(h.queue.terminatedAt(), handledAt + 1.0) << c.action;
  }
}

// A snooze that comes while an operation runs waits for the operation's report, and the run
// ends once the snooze is done with, not at the report: for an operation that holds the run lock
// (which the snooze takes too, and which in one process would keep it out) and for one that does
// not.
TEST(NotificationAgentTest, SnoozeDuringAnOperationRunsAfterItsReportAndTheRunWaitsForIt) {
  constexpr std::int64_t kNowMs = 1'700'000'000'000;
  const Reminder planned("a", "invoice", 1, 2, 3, "A", "", kNowMs - 60'000);
  for (const char* operation : {"status", "clear", "synchronize"}) {
    SCOPED_TRACE(operation);
    const std::string word = operation;
    AgentHarness h;
    ASSERT_TRUE(h.settings.setData(kPlanKey, encodeReminders(std::vector<Reminder>{planned})));
    testing::writeFileOrDie(h.inputPath(), encodeReminders(std::vector<Reminder>{planned}));
    // "clear" waits for another process's run.
    h.runLock.setHeldElsewhere(word == "clear");
    NotificationAgent& agent = h.launchOperation(operation);
    NotificationResponse response;
    response.notification.request = notificationRequest(planned, kNowMs - 120'000);
    response.actionIdentifier = "snooze-1h";
    int completions = 0;
    onAnotherThread(
        [&] { agent.didReceiveNotificationResponse(response, [&] { ++completions; }); });
    h.queue.runUntilIdle();
    EXPECT_TRUE(h.center.takeAdditions().empty()) << "the snooze went before the operation";
    EXPECT_FALSE(h.settings.has(kSnoozesKey));

    // The operation goes on and reports.
    if (word == "status") {
      h.center.takeSettingsCompletions().at(0)(NotificationSettings{kAuthorizationAuthorized});
    } else if (word == "synchronize") {
      h.center.takePendingCompletions().at(0)(
          std::vector<NotificationRequest>{notificationRequest(planned, kNowMs)});
    } else {
      h.runLock.setHeldElsewhere(false);
    }
    h.queue.fastForwardBy(0.1);
    EXPECT_NE(h.result(), "<none>");
    auto additions = h.center.takeAdditions();
    if (word == "clear") {
      // "clear" took the plan: nothing is left to snooze, and nothing is added after the wipe.
      EXPECT_EQ(h.result(), "OK");
      EXPECT_TRUE(additions.empty());
      EXPECT_EQ(completions, 1);
      EXPECT_TRUE(h.queue.terminated());
      continue;
    }
    EXPECT_FALSE(h.queue.terminated()) << "the run ended with the snooze not done";
    ASSERT_EQ(additions.size(), 1u);
    EXPECT_EQ(additions[0].request.identifier, "quorvel.a");
    EXPECT_EQ(completions, 0) << "completed before the request was added";
    additions[0].completion(std::nullopt);
    h.queue.runUntilIdle();
    EXPECT_EQ(completions, 1);
    EXPECT_TRUE(h.queue.terminated());
    EXPECT_FALSE(h.runLock.held());
  }
}

// What cannot be made durable is not completed (the centre hands it to a later run): a snooze
// that cannot be recorded, one whose request the centre refuses, one still waiting for the run
// lock at the run's limit. Each is logged, and the run ends as it would have.
TEST(NotificationAgentTest, SnoozeThatIsNotDurableIsLeftToALaterRun) {
  constexpr std::int64_t kNowMs = 1'700'000'000'000;
  const Reminder planned("a", "invoice", 1, 2, 3, "A", "", kNowMs - 60'000);
  enum class Fault { kSettings, kAddition, kLockHeld };
  struct Case {
    Fault fault;
    double endsAt;  // seconds after launch
    const char* logged;
  } cases[] = {
      {Fault::kSettings, 1.0, "the snooze could not be recorded"},
      {Fault::kAddition, 1.0, "the request could not be added again: refused"},
      {Fault::kLockHeld, 10.0, "1 snooze response(s) not yet done at the run's time limit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.logged);
    AgentHarness h;
    ASSERT_TRUE(h.settings.setData(kPlanKey, encodeReminders(std::vector<Reminder>{planned})));
    h.settings.setChangesFail(c.fault == Fault::kSettings);
    h.runLock.setHeldElsewhere(c.fault == Fault::kLockHeld);
    NotificationAgent& agent = h.launch({"/agent"});
    NotificationResponse response;
    response.notification.request = notificationRequest(planned, kNowMs);
    response.actionIdentifier = "snooze-1h";
    int completions = 0;
    agent.didReceiveNotificationResponse(response, [&] { ++completions; });
    h.queue.runUntilIdle();
    for (auto& addition : h.center.takeAdditions()) {
      addition.completion(Error{"UNErrorDomain", 1, "refused"});
    }
    h.queue.fastForwardBy(30);
    EXPECT_EQ(completions, 0);
    EXPECT_DOUBLE_EQ(h.queue.terminatedAt(), c.endsAt);
    EXPECT_EQ(h.logger.linesContaining(c.logged).size(), 1u) << h.logger.text();
  }
}

TEST(NotificationAgentTest, ResponseDuringAnOperationEndsTheRunWithoutAResult) {
  AgentHarness h;
  NotificationAgent& agent = h.launchOperation("status");
  h.queue.fastForwardBy(3);
  agent.didReceiveNotificationResponse(responseWithUserInfo({}), [] {});
  h.queue.fastForwardBy(1);
  EXPECT_TRUE(h.queue.terminated());
  // The status answer comes too late: the application has ended.
  h.center.takeSettingsCompletions().at(0)(NotificationSettings{kAuthorizationAuthorized});
  h.queue.fastForwardBy(30);
  EXPECT_EQ(h.result(), "<none>");
}

}  // namespace
}  // namespace quorvel
