// The "synchronize" operation against the fake centre, with virtual time.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/notification_agent.h"
#include "model/reminder.h"
#include "sync/notification_requests.h"
#include "sync/notification_responses.h"
#include "sync/snooze.h"
#include "tests/support/agent_harness.h"

namespace quorvel {
namespace {

using ::quorvel::testing::FakeMainQueue;
using ::quorvel::testing::FakeNotificationCenter;
using ::quorvel::testing::InMemorySettingsStore;
using ::quorvel::testing::TempDir;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAreArray;

constexpr std::int64_t kNow = 1'700'000'000'000;  // the fake clock's start, in ms
constexpr std::int64_t kMinute = 60'000;

Reminder reminder(std::string id, std::int64_t scheduledAt, std::string title = "Title") {
  return Reminder(std::move(id), "invoice", 345, 12, 2024, std::move(title), "Body", scheduledAt);
}

// Pending requests as this agent adds them: with the reminder category.
std::vector<NotificationRequest> pendingRequests(std::vector<std::string> identifiers) {
  std::vector<NotificationRequest> requests;
  for (auto& identifier : identifiers) {
    NotificationRequest request{std::move(identifier), {}, {}};
    request.content.categoryIdentifier = kReminderCategory;
    requests.push_back(std::move(request));
  }
  return requests;
}

// Starts "synchronize" on `input` (written to the input file) in `h`.
void startSynchronize(testing::AgentHarness& h, const std::string& input) {
  testing::writeFileOrDie(h.inputPath(), input);
  h.launchOperation("synchronize");
}

void answerPending(testing::AgentHarness& h, std::vector<std::string> identifiers = {}) {
  auto completions = h.center.takePendingCompletions();
  ASSERT_EQ(completions.size(), 1u);
  std::thread([&] { completions[0](pendingRequests(identifiers)); }).join();
}

std::vector<Reminder> storedPlan(testing::AgentHarness& h) {
  auto blob = h.settings.dataForKey(kPlanKey);
  if (!blob) return {};
  auto decoded = decodeReminders(*blob);
  EXPECT_TRUE(decoded.ok());
  return decoded ? decoded.value() : std::vector<Reminder>{};
}

std::vector<std::string> addedIdentifiers(const testing::AgentHarness& h) {
  std::vector<std::string> ids;
  for (const auto& call : h.center.calls()) {
    if (call.request) ids.push_back(call.request->identifier);
  }
  return ids;
}

// An agent with fakes around it, started on "synchronize" with `input`.
std::unique_ptr<testing::AgentHarness> startSynchronizeOn(const std::string& input) {
  auto harness = std::make_unique<testing::AgentHarness>(kNow / 1000.0);
  harness->launch({"/agent", "synchronize", input, harness->outputPath()});
  return harness;
}

class SynchronizeTest : public ::testing::Test {
 protected:
  void start(const std::string& input) { startSynchronize(h_, input); }
  void answerPending(std::vector<std::string> identifiers = {}) {
    quorvel::answerPending(h_, std::move(identifiers));
  }
  std::vector<Reminder> storedPlan() { return quorvel::storedPlan(h_); }
  std::vector<std::string> addedIdentifiers() { return quorvel::addedIdentifiers(h_); }
  std::string result() { return h_.result(); }
  void answerAdditions(std::function<std::optional<Error>(const NotificationRequest&)> outcome) {
    for (auto& addition : center_.takeAdditions()) addition.completion(outcome(addition.request));
  }

  testing::AgentHarness h_{kNow / 1000.0};
  FakeMainQueue& queue_ = h_.queue;
  FakeNotificationCenter& center_ = h_.center;
  InMemorySettingsStore& settings_ = h_.settings;
};

TEST_F(SynchronizeTest, EmptyRunRemovesNothingAddsNothingAndStoresAnEmptyPlan) {
  start("[]");
  answerPending();
  queue_.runUntilIdle();
  EXPECT_THAT(
      center_.callKinds(),
      ElementsAre("setDelegate", "setNotificationCategories", "getPendingNotificationRequests",
                  "removePendingNotificationRequests", "removeDeliveredNotifications"));
  EXPECT_THAT(center_.calls()[3].identifiers, IsEmpty());
  EXPECT_THAT(center_.calls()[4].identifiers, IsEmpty());
  EXPECT_EQ(settings_.dataForKey(kPlanKey), "[]");
  EXPECT_EQ(result(), "OK");
}

TEST_F(SynchronizeTest, UnreadableOrUndecodableInputChangesNothing) {
  struct Case {
    const char* input;  // nullptr: no input file at all
    const char* expectedStart;
  } cases[] = {
      {nullptr, "ERROR: "},
      {"{}", "ERROR: "},
      {"[{\"id\":\"a\"}]", "ERROR: "},
      {"[1,", "ERROR: "},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    testing::AgentHarness h;
    EXPECT_TRUE(h.settings.setData(kPlanKey, "[\"earlier plan\"]"));
    if (cases[i].input) testing::writeFileOrDie(h.inputPath(), cases[i].input);
    h.launchOperation("synchronize");
    h.queue.runUntilIdle();
    const std::string out = h.result();
    EXPECT_TRUE(out.starts_with(cases[i].expectedStart)) << "case " << i << ": " << out;
    EXPECT_GT(out.size(), 7u) << "case " << i << ": a description follows";
    EXPECT_EQ(out.find('\n'), std::string::npos) << "case " << i;
    EXPECT_THAT(h.center.callKinds(), ElementsAre("setDelegate", "setNotificationCategories"))
        << "case " << i;
    EXPECT_EQ(h.settings.dataForKey(kPlanKey), "[\"earlier plan\"]") << "case " << i;
    EXPECT_THAT(h.settings.changes(), ElementsAre("setData plan")) << "case " << i;
    EXPECT_TRUE(h.processes.runs().empty()) << "case " << i;
  }
}

TEST_F(SynchronizeTest, MissingInputNamesTheFile) {
  h_.launch({"/agent", "synchronize", h_.dir.file("absent.json"), h_.outputPath()});
  queue_.runUntilIdle();
  EXPECT_THAT(result(), ::testing::StartsWith("ERROR: "));
  EXPECT_THAT(result(), ::testing::HasSubstr("absent.json"));
}

TEST_F(SynchronizeTest, RequestsCarryTheReminderAndTheirTriggerInterval) {
  start(encodeReminders(std::vector<Reminder>{
      Reminder("r-1", "invoice", 345, 12, 2024, "Pay \"rent\"", "Due <today>", kNow + 1500),
      Reminder("r-2", "bill", -9, -3, 0, "Zwei", "", kNow + 200),
      Reminder("r-3", "bill", 1, 1, 1, "Overdue", "", kNow - kMinute),
  }));
  answerPending();
  auto additions = center_.takeAdditions();
  ASSERT_EQ(additions.size(), 3u);
  // Earliest first.
  const NotificationRequest& overdue = additions[0].request;
  EXPECT_EQ(overdue.identifier, "quorvel.r-3");
  EXPECT_DOUBLE_EQ(overdue.trigger.timeInterval, 1.0);
  const NotificationRequest& soon = additions[1].request;
  EXPECT_EQ(soon.identifier, "quorvel.r-2");
  EXPECT_EQ(soon.content.threadIdentifier, "quorvel.-3.0");
  EXPECT_DOUBLE_EQ(soon.trigger.timeInterval, 1.0);
  const NotificationRequest& first = additions[2].request;
  EXPECT_EQ(first.identifier, "quorvel.r-1");
  EXPECT_EQ(first.content.title, "Pay \"rent\"");
  EXPECT_EQ(first.content.body, "Due <today>");
  EXPECT_TRUE(first.content.sound);
  EXPECT_EQ(first.content.threadIdentifier, "quorvel.12.2024");
  EXPECT_EQ(first.content.categoryIdentifier, "quorvel.reminder");
  EXPECT_EQ(
      first.content.userInfo,
      (UserInfo{{"deepLink", "com.tamberlo.quorvel://notification/12/2024/invoice/345/r-1"}}));
  EXPECT_DOUBLE_EQ(first.trigger.timeInterval, 1.5);
  EXPECT_FALSE(first.trigger.repeats);
}

TEST_F(SynchronizeTest, TimeIsReadAfterThePendingList) {
  start(encodeReminders(std::vector<Reminder>{reminder("a", kNow + 10 * kMinute)}));
  queue_.clock().set((kNow + 4 * kMinute) / 1000.0);
  answerPending();
  auto additions = center_.takeAdditions();
  ASSERT_EQ(additions.size(), 1u);
  EXPECT_DOUBLE_EQ(additions[0].request.trigger.timeInterval, 360.0);
}

TEST_F(SynchronizeTest, RemovalsUseTheIdentifiersAsTheCentreAndThePlanSpellThem) {
  const std::string composed = "caf\xC3\xA9";     // é precomposed
  const std::string decomposed = "cafe\xCC\x81";  // e + combining acute
  EXPECT_TRUE(settings_.setData(kPlanKey, encodeReminders(std::vector<Reminder>{
                                              reminder(decomposed, kNow + kMinute, "Old title"),
                                              reminder("gone", kNow - kMinute)})));
  start(encodeReminders(std::vector<Reminder>{reminder(composed, kNow + kMinute, "New title")}));
  answerPending({"quorvel." + decomposed, "stranger"});
  auto calls = center_.calls();
  ASSERT_GE(calls.size(), 5u);
  EXPECT_THAT(calls[3].identifiers, UnorderedElementsAreArray({"quorvel." + decomposed,
                                                               std::string("quorvel.stranger")}));
  EXPECT_THAT(calls[4].identifiers, ElementsAre("quorvel.gone"));
  EXPECT_THAT(addedIdentifiers(), ElementsAre("quorvel." + composed));
}

TEST_F(SynchronizeTest, RemovalsComeBeforeEveryAddition) {
  start(encodeReminders(
      std::vector<Reminder>{reminder("a", kNow + kMinute), reminder("b", kNow + 2 * kMinute)}));
  answerPending({"quorvel.x"});
  EXPECT_THAT(
      center_.callKinds(),
      ElementsAre("setDelegate", "setNotificationCategories", "getPendingNotificationRequests",
                  "removePendingNotificationRequests", "removeDeliveredNotifications",
                  "addNotificationRequest", "addNotificationRequest"));
}

TEST_F(SynchronizeTest, FailedAdditionsStayOutOfThePlanAndTheResultIsError) {
  struct Case {
    std::vector<std::string> failing;
    std::vector<std::string> storedIds;
  } cases[] = {
      {{}, {"kept", "a", "b", "c"}},
      {{"quorvel.b"}, {"kept", "a", "c"}},
      {{"quorvel.a", "quorvel.b", "quorvel.c"}, {"kept"}},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    testing::AgentHarness h(kNow / 1000.0);
    const Reminder kept = reminder("kept", kNow + kMinute);
    EXPECT_TRUE(h.settings.setData(kPlanKey, encodeReminders(std::vector<Reminder>{kept})));
    startSynchronize(h, encodeReminders(std::vector<Reminder>{
                            kept, reminder("a", kNow + 2 * kMinute),
                            reminder("b", kNow + 3 * kMinute), reminder("c", kNow + 4 * kMinute)}));
    quorvel::answerPending(h, {"quorvel.kept"});
    for (auto& addition : h.center.takeAdditions()) {
      const bool fails = std::count(cases[i].failing.begin(), cases[i].failing.end(),
                                    addition.request.identifier) > 0;
      addition.completion(fails ? std::optional<Error>(Error{"UNErrorDomain", 1, "no"})
                                : std::nullopt);
    }
    h.queue.runUntilIdle();
    std::vector<std::string> stored;
    for (const auto& r : quorvel::storedPlan(h)) stored.emplace_back(r.id());
    EXPECT_THAT(stored, UnorderedElementsAreArray(cases[i].storedIds)) << "case " << i;
    EXPECT_EQ(h.result(), cases[i].failing.empty() ? "OK" : "ERROR") << "case " << i;
  }
}

TEST_F(SynchronizeTest, FinalStepWaitsForTheLastAddition) {
  start(encodeReminders(
      std::vector<Reminder>{reminder("a", kNow + kMinute), reminder("b", kNow + 2 * kMinute)}));
  answerPending();
  auto additions = center_.takeAdditions();
  ASSERT_EQ(additions.size(), 2u);
  additions[1].completion(std::nullopt);
  queue_.runUntilIdle();
  EXPECT_FALSE(settings_.has(kPlanKey));
  EXPECT_FALSE(queue_.terminated());
  additions[0].completion(std::nullopt);
  queue_.runUntilIdle();
  EXPECT_EQ(storedPlan().size(), 2u);
  EXPECT_EQ(result(), "OK");
}

TEST_F(SynchronizeTest, SecondRunKeepsUnchangedRequestsAndReplacesChangedOnes) {
  const std::vector<Reminder> first = {reminder("a", kNow + kMinute),
                                       reminder("b", kNow + 2 * kMinute)};
  EXPECT_TRUE(settings_.setData(kPlanKey, encodeReminders(first)));
  start(encodeReminders(std::vector<Reminder>{reminder("a", kNow + kMinute),
                                              reminder("b", kNow + 2 * kMinute, "Changed")}));
  answerPending({"quorvel.a", "quorvel.b"});
  EXPECT_THAT(center_.calls()[3].identifiers, ElementsAre("quorvel.b"));
  EXPECT_THAT(addedIdentifiers(), ElementsAre("quorvel.b"));
  answerAdditions([](const NotificationRequest&) { return std::nullopt; });
  queue_.runUntilIdle();
  auto stored = storedPlan();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0], reminder("a", kNow + kMinute));
  EXPECT_EQ(stored[1], reminder("b", kNow + 2 * kMinute, "Changed"));
}

// A pending request that an older agent added without the reminder category (so without its
// snooze actions), or with another one, is withdrawn and added again with it while its reminder
// is unchanged, and the log says so; the next run, finding the category, leaves it alone.
TEST_F(SynchronizeTest, APendingRequestWithoutTheReminderCategoryIsAddedAgainOnce) {
  const std::vector<Reminder> reminders = {reminder("a", kNow + kMinute),
                                           reminder("b", kNow + 2 * kMinute),
                                           reminder("c", kNow + 3 * kMinute)};
  EXPECT_TRUE(settings_.setData(kPlanKey, encodeReminders(reminders)));
  start(encodeReminders(reminders));
  std::vector<NotificationRequest> pending =
      pendingRequests({"quorvel.a", "quorvel.b", "quorvel.c"});
  pending[0].content.categoryIdentifier = "";
  pending[2].content.categoryIdentifier = "quorvel.older";
  auto completions = center_.takePendingCompletions();
  ASSERT_EQ(completions.size(), 1u);
  std::thread([&] { completions[0](pending); }).join();

  EXPECT_THAT(center_.calls()[3].identifiers, ElementsAre("quorvel.a", "quorvel.c"));
  EXPECT_THAT(addedIdentifiers(), ElementsAre("quorvel.a", "quorvel.c"));
  for (const auto& call : center_.calls()) {
    if (call.request) {
      EXPECT_EQ(call.request->content.categoryIdentifier, kReminderCategory);
    }
  }
  answerAdditions([](const NotificationRequest&) { return std::nullopt; });
  queue_.runUntilIdle();
  EXPECT_EQ(result(), "OK");
  EXPECT_EQ(storedPlan(), reminders);
  const auto lines = h_.logger.linesContaining("without the reminder category");
  ASSERT_EQ(lines.size(), 1u) << h_.logger.text();
  EXPECT_EQ(lines[0].level, LogLevel::kInfo);
  EXPECT_THAT(lines[0].message, ::testing::StartsWith("2 pending notification(s)"));

  // The next run: every request carries the category now.
  testing::AgentHarness next(kNow / 1000.0);
  ASSERT_TRUE(next.settings.setData(kPlanKey, encodeReminders(reminders)));
  startSynchronize(next, encodeReminders(reminders));
  quorvel::answerPending(next, {"quorvel.a", "quorvel.b", "quorvel.c"});
  EXPECT_THAT(next.center.calls()[3].identifiers, IsEmpty());
  EXPECT_THAT(quorvel::addedIdentifiers(next), IsEmpty());
  EXPECT_THAT(next.logger.linesContaining("without the reminder category"), IsEmpty());
}

TEST_F(SynchronizeTest, UndecodableStoredPlanCountsAsNoPlan) {
  EXPECT_TRUE(settings_.setData(kPlanKey, "[{\"id\":\"a\"}]"));
  start(encodeReminders(std::vector<Reminder>{reminder("a", kNow + kMinute)}));
  answerPending({"quorvel.a"});
  EXPECT_THAT(center_.calls()[3].identifiers, ElementsAre("quorvel.a"));
  EXPECT_THAT(addedIdentifiers(), ElementsAre("quorvel.a"));
  EXPECT_EQ(h_.logger.linesContaining("the stored plan does not decode and counts as none").size(),
            1u)
      << h_.logger.text();
}

// What the stored snoozes do to a run, and what it leaves of them.
TEST(SynchronizeSnoozeTest, StoredSnoozesAreKeptWhileTheHostSendsTheReminderUnchanged) {
  constexpr std::int64_t kHour = 3'600'000;
  const Reminder old = reminder("a", kNow - 25 * kHour);
  const std::string snoozedHour = encodeSnoozes(std::vector<Snooze>{{old, kNow + kHour}});
  struct Case {
    const char* name;
    std::optional<std::string> snoozes;  // the stored value; none: no key
    std::vector<std::string> pending;
    Reminder sent;
    std::vector<std::string> withdrawn;
    std::vector<double> added;                // intervals of the additions
    std::optional<std::string> snoozesAfter;  // none: the key is gone
    const char* logged = nullptr;
  };
  const Case cases[] = {
      {"no key: nothing snoozed, and no key made",
       std::nullopt,
       {"quorvel.a"},
       old,
       {"quorvel.a"},
       {},
       std::nullopt},
      {"pending past the window: kept", snoozedHour, {"quorvel.a"}, old, {}, {}, snoozedHour},
      {"its request vanished: added again at the snoozed time",
       snoozedHour,
       {},
       old,
       {},
       {3600.0},
       snoozedHour},
      {"the host changed it: the snooze ends",
       snoozedHour,
       {"quorvel.a"},
       reminder("a", kNow - 25 * kHour, "Changed"),
       {"quorvel.a"},
       {},
       std::nullopt},
      {"not JSON: counts as nothing snoozed",
       "[{",
       {"quorvel.a"},
       old,
       {"quorvel.a"},
       {},
       std::nullopt,
       "the stored snoozes (\"snoozed\") do not decode and count as none: not JSON"},
      {"a reminder without its member: counts as nothing snoozed",
       R"([{"snoozedUntil":1,"reminder":{"id":"a"}}])",
       {"quorvel.a"},
       old,
       {"quorvel.a"},
       {},
       std::nullopt,
       "element 0: \"reminder\": element 0: missing member \"kind\""},
  };
  for (const Case& c : cases) {
    testing::AgentHarness h(kNow / 1000.0);
    ASSERT_TRUE(h.settings.setData(kPlanKey, encodeReminders(std::vector<Reminder>{old})));
    if (c.snoozes) {
      ASSERT_TRUE(h.settings.setData(kSnoozesKey, *c.snoozes));
    }
    startSynchronize(h, encodeReminders(std::vector<Reminder>{c.sent}));
    answerPending(h, c.pending);
    std::vector<double> intervals;
    for (auto& addition : h.center.takeAdditions()) {
      intervals.push_back(addition.request.trigger.timeInterval);
      addition.completion(std::nullopt);
    }
    h.queue.runUntilIdle();
    EXPECT_EQ(h.result(), "OK") << c.name;
    EXPECT_EQ(h.center.calls()[3].identifiers, c.withdrawn) << c.name;
    EXPECT_EQ(intervals, c.added) << c.name;
    EXPECT_EQ(h.settings.dataForKey(kSnoozesKey), c.snoozesAfter) << c.name;
    if (c.logged) {
      EXPECT_EQ(h.logger.linesContaining(c.logged).size(), 1u) << c.name << h.logger.text();
    }
  }
}

// The run's line counts what it did and gives the cause of a bare "ERROR"; with detail asked
// for, the ids are listed. A reminder's title and description appear nowhere.
TEST_F(SynchronizeTest, TheLogCountsWhatTheRunDidAndNeverHoldsTheRemindersText) {
  h_.logger.setDebugEnabled(true);
  auto secret = [](std::string id, std::int64_t at) {
    return Reminder(std::move(id), "invoice", 345, 12, 2024, "M\xC3\xBCller & S\xC3\xB6hne overdue",
                    "Payroll of the whole staff", at);
  };
  const std::vector<Reminder> previous = {secret("kept", kNow + kMinute),
                                          secret("gone", kNow + 2 * kMinute),
                                          secret("shown", kNow - kMinute)};
  EXPECT_TRUE(settings_.setData(kPlanKey, encodeReminders(previous)));
  start(encodeReminders(std::vector<Reminder>{secret("kept", kNow + kMinute),
                                              secret("a", kNow + 3 * kMinute),
                                              secret("b", kNow + 4 * kMinute)}));
  answerPending({"quorvel.kept", "quorvel.gone"});
  answerAdditions([](const NotificationRequest& request) {
    return request.identifier == "quorvel.b"
               ? std::optional<Error>(Error{"UNErrorDomain", 1, "not allowed"})
               : std::nullopt;
  });
  queue_.runUntilIdle();
  ASSERT_EQ(result(), "ERROR");
  auto runLines = h_.logger.linesContaining("synchronize: ");
  ASSERT_EQ(runLines.size(), 1u) << h_.logger.text();
  EXPECT_EQ(runLines[0].level, LogLevel::kError);
  EXPECT_EQ(runLines[0].message,
            "synchronize: ERROR (kept 1, withdrawn 1, cleared 2, added 1, failed 1; 1 of 2 "
            "additions failed, the first with: not allowed) in 0 ms");
  EXPECT_EQ(h_.logger.linesContaining("plan: withdraw gone; clear gone, shown; keep kept; add a, b")
                .size(),
            1u)
      << h_.logger.text();
  const std::string text = h_.logger.text();
  EXPECT_EQ(text.find("ller"), std::string::npos) << text;
  EXPECT_EQ(text.find("Payroll"), std::string::npos) << text;
}

// A centre that cannot give its pending list, or cannot withdraw what the plan names, ends the run
// with "ERROR: " and what was wrong: nothing is added, the stored plan stays as it was, the run
// lock is released, and the log counts nothing that did not happen. Never "OK".
TEST_F(SynchronizeTest, ACentreThatCannotBeReadOrChangedIsNeverReportedAsOk) {
  const Error unreadable{kPosixErrorDomain, 13,
                         "cannot read /state/notification-center.json: Permission denied"};
  const std::string previous = encodeReminders(
      std::vector<Reminder>{reminder("gone", kNow + kMinute), reminder("shown", kNow - kMinute)});
  struct Case {
    const char* name;
    bool listingFails;
    const char* failingRemoval;  // or null
    std::string result;
  } cases[] = {
      {"the pending list", true, nullptr,
       "ERROR: the pending notifications could not be listed: " + unreadable.description},
      {"the withdrawal", false, "removePendingNotificationRequests",
       "ERROR: the pending notifications could not be withdrawn: " + unreadable.description},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::AgentHarness h(kNow / 1000.0);
    EXPECT_TRUE(h.settings.setData(kPlanKey, previous));
    if (c.failingRemoval != nullptr) h.center.setRemovalFailure(c.failingRemoval, unreadable);
    startSynchronize(h, encodeReminders(std::vector<Reminder>{reminder("new", kNow + kMinute)}));
    auto completions = h.center.takePendingCompletions();
    ASSERT_EQ(completions.size(), 1u);
    std::thread([&] {
      if (c.listingFails) {
        completions[0](unreadable);
      } else {
        completions[0](pendingRequests({"quorvel.gone"}));
      }
    }).join();
    h.queue.runUntilIdle();
    EXPECT_EQ(h.result(), c.result);
    EXPECT_TRUE(quorvel::addedIdentifiers(h).empty());
    EXPECT_EQ(h.settings.dataForKey(kPlanKey), previous);
    EXPECT_FALSE(h.runLock.held());
    for (const auto& call : h.center.calls()) EXPECT_NE(call.kind, "removeDeliveredNotifications");
    auto runLines = h.logger.linesContaining("synchronize: ");
    ASSERT_EQ(runLines.size(), 1u) << h.logger.text();
    EXPECT_EQ(runLines[0].message, "synchronize: " + c.result + " in 0 ms");
  }
}

// Delivered notifications that could not be cleared stay in the stored plan, so that the next run
// clears them; the run goes on, reports a bare "ERROR" and counts none of them as cleared.
TEST_F(SynchronizeTest, DeliveredNotificationsThatCouldNotBeClearedStayInThePlan) {
  const Error full{kPosixErrorDomain, 28, "cannot write /state/x: No space left on device"};
  EXPECT_TRUE(settings_.setData(
      kPlanKey, encodeReminders(std::vector<Reminder>{reminder("kept", kNow + kMinute),
                                                      reminder("shown", kNow - kMinute)})));
  center_.setRemovalFailure("removeDeliveredNotifications", full);
  start(encodeReminders(std::vector<Reminder>{reminder("kept", kNow + kMinute)}));
  answerPending({"quorvel.kept"});
  queue_.runUntilIdle();
  EXPECT_EQ(result(), "ERROR");
  std::vector<std::string> planned;
  for (const Reminder& r : storedPlan()) planned.emplace_back(r.id());
  EXPECT_THAT(planned, UnorderedElementsAreArray({"kept", "shown"}));
  auto runLines = h_.logger.linesContaining("synchronize: ");
  ASSERT_EQ(runLines.size(), 1u) << h_.logger.text();
  EXPECT_EQ(runLines[0].message,
            "synchronize: ERROR (kept 1, withdrawn 0, cleared 0, added 0, failed 0; 1 delivered "
            "notifications could not be cleared: " +
                full.description + ") in 0 ms");

  // Once the centre works again, the next run clears them.
  center_.setRemovalFailure("removeDeliveredNotifications", std::nullopt);
  testing::AgentHarness next(kNow / 1000.0);
  EXPECT_TRUE(next.settings.setData(kPlanKey, *settings_.dataForKey(kPlanKey)));
  startSynchronize(next, encodeReminders(std::vector<Reminder>{reminder("kept", kNow + kMinute)}));
  quorvel::answerPending(next, {"quorvel.kept"});
  next.queue.runUntilIdle();
  EXPECT_EQ(next.result(), "OK");
  const auto calls = next.center.calls();
  auto cleared = std::find_if(calls.begin(), calls.end(), [](const auto& call) {
    return call.kind == "removeDeliveredNotifications";
  });
  ASSERT_NE(cleared, calls.end());
  EXPECT_THAT(cleared->identifiers, ElementsAre("quorvel.shown"));
}

// Addition answers arrive on many threads at once and in any order; the stored plan and the
// result must not depend on it.
TEST_F(SynchronizeTest, StoredPlanDoesNotDependOnTheOrderOfAnswers) {
  std::vector<Reminder> reminders;
  for (int i = 0; i < 80; ++i) {
    reminders.push_back(reminder("r" + std::to_string(i % 70), kNow + (i % 7 + 1) * kMinute));
  }
  const std::string input = encodeReminders(reminders);
  std::optional<std::string> firstPlan;
  for (unsigned order = 1; order <= 12; ++order) {
    testing::AgentHarness h(kNow / 1000.0);
    startSynchronize(h, input);
    quorvel::answerPending(h);
    auto additions = h.center.takeAdditions();
    ASSERT_EQ(additions.size(), 64u);
    std::shuffle(additions.begin(), additions.end(), std::mt19937(order));
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&, t] {
        for (std::size_t k = static_cast<std::size_t>(t); k < additions.size(); k += 8) {
          const bool fails = additions[k].request.identifier.ends_with("4");
          additions[k].completion(fails ? std::optional<Error>(Error{"UNErrorDomain", 1, "no"})
                                        : std::nullopt);
        }
      });
    }
    for (auto& thread : threads) thread.join();
    h.queue.runUntilIdle();
    auto plan = h.settings.dataForKey(kPlanKey);
    ASSERT_TRUE(plan.has_value()) << "order " << order;
    if (!firstPlan) firstPlan = plan;
    EXPECT_EQ(plan, firstPlan) << "order " << order;
    EXPECT_EQ(h.result(), "ERROR") << "order " << order;
  }
  ASSERT_TRUE(firstPlan.has_value());
}

// Inputs that reading whole could block the main thread, never end or take memory beyond bound
// are refused before a byte is read; the run changes nothing.
TEST(InputFaultTest, InputThatCannotBeReadWholeIsRefusedBeforeReading) {
  TempDir dir;
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  auto sparse = [&](const std::string& name, off_t size) {
    const std::string path = dir.file(name);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(ftruncate(fd, size), 0);
    close(fd);
    return path;
  };
  const auto limit = static_cast<off_t>(kMaxInputBytes);
  const std::string overLimit = sparse("over", limit + 1);
  const std::string huge = sparse("huge", off_t{5} << 30);
  struct Case {
    std::string input;
    std::string expected;
  } cases[] = {
      {fifo, "ERROR: cannot read " + fifo + ": not a regular file"},
      {"/dev/zero", "ERROR: cannot read /dev/zero: not a regular file"},
      {overLimit, "ERROR: cannot read " + overLimit + ": file too large (" +
                      std::to_string(kMaxInputBytes + 1) + " bytes, at most " +
                      std::to_string(kMaxInputBytes) + ")"},
      {huge, "ERROR: cannot read " + huge + ": file too large (5368709120 bytes, at most " +
                 std::to_string(kMaxInputBytes) + ")"},
      {dir.path(), "ERROR: cannot read " + dir.path() + ": Is a directory"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    auto harness = startSynchronizeOn(cases[i].input);
    testing::AgentHarness& run = *harness;
    run.queue.runUntilIdle();
    EXPECT_THAT(run.result(), ::testing::StartsWith(cases[i].expected)) << "case " << i;
    EXPECT_THAT(run.center.callKinds(), ElementsAre("setDelegate", "setNotificationCategories"))
        << "case " << i;
    EXPECT_TRUE(run.settings.changes().empty()) << "case " << i;
    EXPECT_TRUE(run.processes.runs().empty()) << "case " << i;
    EXPECT_TRUE(run.queue.terminated()) << "case " << i;
  }
}

// Addition answers, will-present callbacks and clicks arrive on many threads at once while a
// synchronize run is in flight; every callback is answered once and the run reports once.
TEST(CallbackThreadsFaultTest, CallbacksAndAnswersOnManyThreadsAtOnce) {
  TempDir dir;
  std::vector<Reminder> reminders;
  for (int i = 0; i < 64; ++i) {
    reminders.emplace_back("r" + std::to_string(i), "invoice", i, 12, 2024, "Title", "Body",
                           kNow + (i + 1) * 60'000);
  }
  testing::writeFileOrDie(dir.file("input.json"), encodeReminders(reminders));
  auto harness = startSynchronizeOn(dir.file("input.json"));
  testing::AgentHarness& run = *harness;
  NotificationCenterDelegate* delegate = run.center.delegate();
  ASSERT_NE(delegate, nullptr);
  auto pending = run.center.takePendingCompletions();
  ASSERT_EQ(pending.size(), 1u);
  std::thread([&] { pending[0](std::vector<NotificationRequest>{}); }).join();
  auto additions = run.center.takeAdditions();
  ASSERT_EQ(additions.size(), 64u);

  constexpr int kThreads = 8;
  std::atomic<int> presented{0};
  std::atomic<int> answered{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (std::size_t k = static_cast<std::size_t>(t); k < additions.size(); k += kThreads) {
        additions[k].completion(k % 5 == 0 ? std::optional<Error>(Error{"UNErrorDomain", 1, "no"})
                                           : std::nullopt);
      }
    });
    threads.emplace_back([&, t] {
      for (int k = 0; k < 4; ++k) {
        Notification shown;
        shown.request = additions[static_cast<std::size_t>(t * 4 + k)].request;
        delegate->willPresentNotification(shown, [&](std::uint64_t options) {
          EXPECT_EQ(options, kPresentationOptions);
          ++presented;
        });
        NotificationResponse response;
        response.notification = shown;
        delegate->didReceiveNotificationResponse(response, [&] { ++answered; });
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(presented.load(), kThreads * 4);
  EXPECT_EQ(answered.load(), kThreads * 4);
  EXPECT_EQ(run.workspace.urls().size(), static_cast<std::size_t>(kThreads * 4));

  run.queue.runUntilIdle();
  EXPECT_EQ(run.result(), "ERROR");
  auto plan = decodeReminders(run.settings.dataForKey(kPlanKey).value_or("x"));
  ASSERT_TRUE(plan.ok());
  EXPECT_EQ(plan.value().size(), 64u - 13u) << "the 13 failed additions stay out of the plan";
  EXPECT_TRUE(run.queue.terminated());
}

// Runs that change the centre and the stored plan never interleave: a run waits for the user's run
// lock before it reads the stored plan and holds it until the new plan is stored.
TEST_F(SynchronizeTest, WaitsForTheRunLockAndHoldsItUntilThePlanIsStored) {
  h_.runLock.setHeldElsewhere(true);
  start(encodeReminders(std::vector<Reminder>{reminder("a", kNow + kMinute)}));
  queue_.fastForwardBy(5);
  EXPECT_THAT(center_.callKinds(), ElementsAre("setDelegate", "setNotificationCategories"))
      << "nothing before the lock";
  EXPECT_GT(h_.runLock.attempts(), 10);
  EXPECT_FALSE(settings_.has(kPlanKey));

  h_.runLock.setHeldElsewhere(false);
  queue_.fastForwardBy(0.1);
  answerPending();
  EXPECT_TRUE(h_.runLock.held());
  answerAdditions([](const NotificationRequest&) { return std::nullopt; });
  queue_.runUntilIdle();
  EXPECT_FALSE(h_.runLock.held());
  EXPECT_EQ(storedPlan().size(), 1u);
  EXPECT_EQ(result(), "OK");
}

TEST(SynchronizeLockTest, ALockHeldToTheEndTimesOutAndOneThatCannotBeUsedIsReported) {
  testing::AgentHarness held(kNow / 1000.0);
  held.runLock.setHeldElsewhere(true);
  startSynchronize(held, "[]");
  held.queue.fastForwardBy(25);
  EXPECT_EQ(held.result(), "ERROR: operation timed out");
  EXPECT_FALSE(held.settings.has(kPlanKey));

  testing::AgentHarness broken(kNow / 1000.0);
  broken.runLock.setFailure(Error{kPosixErrorDomain, 13, "cannot open /state/agent.lock: denied"});
  startSynchronize(broken, "[]");
  broken.queue.runUntilIdle();
  EXPECT_EQ(broken.result(), "ERROR: cannot open /state/agent.lock: denied");
  EXPECT_THAT(broken.center.callKinds(), ElementsAre("setDelegate", "setNotificationCategories"));
}

// When the new plan cannot be stored, the centre has changed but the next run would not know what
// was delivered: the run reports "ERROR", so that the host tries again.
TEST_F(SynchronizeTest, PlanThatCannotBeStoredIsAnError) {
  start(encodeReminders(std::vector<Reminder>{reminder("a", kNow + kMinute)}));
  answerPending();
  settings_.setChangesFail(true);
  answerAdditions([](const NotificationRequest&) { return std::nullopt; });
  queue_.runUntilIdle();
  EXPECT_EQ(result(), "ERROR");
  EXPECT_FALSE(h_.runLock.held());
  EXPECT_EQ(h_.logger.linesContaining("the plan could not be stored").size(), 1u)
      << h_.logger.text();
}

// The stored plan's bytes depend only on the reminders it holds, not on whether each was kept or
// added: a run that changes nothing stores exactly what the run before it stored. The schedule
// order (by time) differs from the id order here.
TEST(SynchronizeStoredPlanTest, SameRemindersStoreTheSameBytesWhetherKeptOrAdded) {
  const std::vector<Reminder> reminders = {reminder("zulu", kNow + kMinute),
                                           reminder("alpha", kNow + 2 * kMinute),
                                           reminder("mike", kNow + 3 * kMinute)};
  const std::string input = encodeReminders(reminders);
  struct Case {
    const char* name;
    std::vector<std::string> pending;  // in the centre at the second run
    std::size_t added;                 // what the second run adds again
  };
  const Case cases[] = {
      {"nothing changed: all kept", {"quorvel.zulu", "quorvel.alpha", "quorvel.mike"}, 0},
      {"one gone from the centre: added again", {"quorvel.alpha", "quorvel.mike"}, 1},
      {"all gone from the centre: all added again", {}, 3},
  };
  // The first run: nothing stored, nothing pending, every reminder added.
  testing::AgentHarness first(kNow / 1000.0);
  startSynchronize(first, input);
  answerPending(first);
  for (auto& addition : first.center.takeAdditions()) addition.completion(std::nullopt);
  first.queue.runUntilIdle();
  ASSERT_EQ(first.result(), "OK");
  const std::optional<std::string> firstPlan = first.settings.dataForKey(kPlanKey);
  ASSERT_TRUE(firstPlan.has_value());

  for (const Case& c : cases) {
    testing::AgentHarness second(kNow / 1000.0);
    ASSERT_TRUE(second.settings.setData(kPlanKey, *firstPlan)) << c.name;
    startSynchronize(second, input);
    answerPending(second, c.pending);
    auto additions = second.center.takeAdditions();
    EXPECT_EQ(additions.size(), c.added) << c.name;
    for (auto& addition : additions) addition.completion(std::nullopt);
    second.queue.runUntilIdle();
    EXPECT_EQ(second.result(), "OK") << c.name;
    EXPECT_EQ(second.settings.dataForKey(kPlanKey), firstPlan) << c.name;
  }
}

// Two spellings of one id (precomposed, and e with a combining accent) are one reminder for the
// planning, and one entry in the stored plan.
TEST_F(SynchronizeTest, TwoSpellingsOfOneIdAreOneEntryOfTheStoredPlan) {
  const std::string precomposed = "caf\xC3\xA9";
  const std::string combining = "cafe\xCC\x81";
  start(encodeReminders(std::vector<Reminder>{reminder(precomposed, kNow + kMinute, "first"),
                                              reminder(combining, kNow + 2 * kMinute, "later")}));
  answerPending();
  answerAdditions([](const NotificationRequest&) { return std::nullopt; });
  queue_.runUntilIdle();
  const std::vector<Reminder> plan = storedPlan();
  ASSERT_EQ(plan.size(), 1u);
  EXPECT_EQ(plan[0].title(), "later") << "the later addition, as the centre keeps it";
  EXPECT_EQ(result(), "OK");
}

// A relative input needs the working folder; when it cannot be determined (it was removed), the
// input is not looked for elsewhere. An empty input path names no file.
TEST(SynchronizeInputTest, InputPathThatNamesNoFileIsAClearError) {
  struct Case {
    const char* input;
    bool workingFolderGone;
    const char* result;
  } cases[] = {
      {"reminders.json", true,
       "ERROR: cannot read reminders.json: the working folder cannot be determined (No such "
       "file or directory)"},
      {"", false, "ERROR: cannot read : the path is empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    testing::AgentHarness h(kNow / 1000.0);
    h.files.setWorkingFolderGone(c.workingFolderGone);
    h.launch({"/agent", "synchronize", c.input, h.outputPath()});
    h.queue.runUntilIdle();
    EXPECT_EQ(h.result(), c.result);
    EXPECT_THAT(h.center.callKinds(), ElementsAre("setDelegate", "setNotificationCategories"));
  }
}

}  // namespace
}  // namespace quorvel
