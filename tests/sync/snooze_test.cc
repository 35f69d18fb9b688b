// The rules around a snooze, a table each: what a snooze response puts off (what the host now
// plans), that a response handed over again finishes its snooze exactly once, that a snooze the
// limit withdrew is not taken for one that was shown, and which stored snoozes count.
#include "sync/snooze.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "planning/notification_plan.h"
#include "sync/notification_requests.h"
#include "sync/synchronize_operation.h"
#include "tests/support/agent_harness.h"

namespace quorvel {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr std::int64_t kNow = 1'700'000'000'000;  // the fake clock's start, in ms
constexpr std::int64_t kMinute = 60'000;
constexpr std::int64_t kHour = 3'600'000;

Reminder reminder(std::string id, std::int64_t at, std::string title = "Title",
                  std::string description = "Body", std::int64_t entityId = 345) {
  return Reminder(std::move(id), "invoice", entityId, 12, 2024, std::move(title),
                  std::move(description), at);
}

// The person's choice on the shown notification of `shown`, delivered at `deliveredAtMs`.
NotificationResponse snoozeResponse(const Reminder& shown, std::int64_t deliveredAtMs,
                                    const char* action = kSnoozeHourAction) {
  NotificationResponse response;
  response.notification.request = notificationRequest(shown, deliveredAtMs - kMinute);
  response.notification.deliveredAtMs = deliveredAtMs;
  response.actionIdentifier = action;
  return response;
}

std::vector<Snooze> stored(testing::AgentHarness& h) {
  std::optional<std::string> value = h.settings.dataForKey(kSnoozesKey);
  if (!value) return {};
  ErrorOr<DecodedSnoozes> decoded = decodeSnoozes(*value);
  EXPECT_TRUE(decoded.ok());
  return decoded ? decoded.value().snoozes : std::vector<Snooze>{};
}

// One snooze response taken to its end: the centre answers each addition with `refusal`.
struct SnoozeRun {
  std::optional<SnoozeOutcome> outcome;
  std::vector<NotificationRequest> added;
};
SnoozeRun runSnooze(testing::AgentHarness& h, const NotificationResponse& response,
                    std::optional<Error> refusal = std::nullopt) {
  SnoozeRun run;
  snoozeNotification(response, *snoozeChoice(response.actionIdentifier), h.center, h.services(),
                     [&](SnoozeOutcome outcome) { run.outcome = std::move(outcome); });
  h.queue.runUntilIdle();
  for (auto& addition : h.center.takeAdditions()) {
    run.added.push_back(addition.request);
    addition.completion(refusal);
  }
  h.queue.runUntilIdle();
  EXPECT_TRUE(run.outcome.has_value()) << "the snooze never finished";
  EXPECT_FALSE(h.runLock.held()) << "the run lock was kept";
  return run;
}

// What is put off is what the host now plans for the notification's id: its current title, text
// and link; nothing when the host dropped it, or "clear" took the plan while the snooze waited.
TEST(SnoozeTest, WhatIsSnoozedIsWhatTheHostNowPlans) {
  const Reminder shown = reminder("a", kNow - 10 * kMinute);
  const Reminder changed = reminder("a", kNow - 10 * kMinute, "New title", "New text", 346);
  struct Case {
    const char* name;
    std::optional<std::vector<Reminder>> plan;  // none: no stored plan
    std::string identifier;                     // of the shown notification's request
    std::optional<Reminder> snoozed;            // what is added and recorded; none: nothing
    const char* logged = "";
  } cases[] = {
      {"the host planned it as shown", std::vector<Reminder>{shown}, "quorvel.a", shown},
      {"the host changed it while the old notification was shown: the new one is put off",
       std::vector<Reminder>{changed}, "quorvel.a", changed},
      {"the host dropped it", std::vector<Reminder>{reminder("b", kNow)}, "quorvel.a", std::nullopt,
       "the host no longer plans it, so nothing is snoozed"},
      {"\"clear\" took the plan while the snooze waited for the run lock", std::nullopt,
       "quorvel.a", std::nullopt, "the host no longer plans it"},
      {"not a notification of the agent's", std::vector<Reminder>{shown}, "a", std::nullopt,
       "not a notification of the agent's"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::AgentHarness h(kNow / 1000.0);
    if (c.plan) {
      ASSERT_TRUE(h.settings.setData(kPlanKey, encodeReminders(*c.plan)));
    }
    NotificationResponse response = snoozeResponse(shown, kNow - kMinute);
    response.notification.request.identifier = c.identifier;
    SnoozeRun run = runSnooze(h, response);
    EXPECT_TRUE(run.outcome->settled);
    if (!c.snoozed) {
      EXPECT_THAT(run.added, IsEmpty());
      EXPECT_THAT(h.center.callKinds(), IsEmpty());
      EXPECT_FALSE(h.settings.has(kSnoozesKey));
      EXPECT_THAT(run.outcome->problem, ::testing::HasSubstr(c.logged));
      continue;
    }
    ASSERT_EQ(run.added.size(), 1u);
    EXPECT_EQ(run.added[0], notificationRequest(*c.snoozed, kNow, kNow + kHour));
    EXPECT_THAT(stored(h),
                ElementsAre(Snooze{*c.snoozed, kNow + kHour, true, responseKey(response)}));
    EXPECT_EQ(h.center.calls().back().kind, "removeDeliveredNotifications");
    EXPECT_TRUE(run.outcome->problem.empty()) << run.outcome->problem;
  }
}

// A run may end anywhere between taking a response and letting go of it; the centre then hands
// the response to a later run, which finishes the snooze where the first stopped: at the time
// that run chose, once.
TEST(SnoozeTest, AResponseHandedOverAgainFinishesItsSnoozeExactlyOnce) {
  const Reminder a = reminder("a", kNow - 10 * kMinute);
  const NotificationResponse response = snoozeResponse(a, kNow - 40 * kMinute);
  const std::string key = responseKey(response);
  const std::int64_t chosen = kNow + 20 * kMinute;  // what the first run chose, 40 minutes ago
  struct Case {
    const char* name;
    std::vector<Snooze> before;           // what the first run left
    std::optional<std::int64_t> addedAt;  // the request added now, for this time
    std::int64_t until;                   // the snooze stored afterwards
    bool earlierRun;
  } cases[] = {
      {"it ended before it recorded anything: snoozed now", {}, kNow + kHour, kNow + kHour, false},
      {"it ended before the centre took the request: added for the time it chose",
       {{a, chosen, false, key}},
       chosen,
       chosen,
       true},
      {"it ended before letting go of the response: nothing more",
       {{a, chosen, true, key}},
       std::nullopt,
       chosen,
       true},
      {"another response snoozed it before: this one counts",
       {{a, chosen, true, "other"}},
       kNow + kHour,
       kNow + kHour,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::AgentHarness h(kNow / 1000.0);
    ASSERT_TRUE(h.settings.setData(kPlanKey, encodeReminders(std::vector<Reminder>{a})));
    if (!c.before.empty()) {
      ASSERT_TRUE(storeSnoozes(h.settings, c.before));
    }
    SnoozeRun run = runSnooze(h, response);
    EXPECT_TRUE(run.outcome->settled);
    EXPECT_TRUE(run.outcome->snoozed);
    EXPECT_EQ(run.outcome->earlierRun, c.earlierRun);
    if (c.addedAt) {
      ASSERT_EQ(run.added.size(), 1u);
      EXPECT_EQ(run.added[0], notificationRequest(a, kNow, *c.addedAt));
    } else {
      EXPECT_THAT(run.added, IsEmpty());
    }
    EXPECT_THAT(stored(h), ElementsAre(Snooze{a, c.until, true, key}));

    // Handed over yet again (this run, too, ended before letting go): nothing more happens.
    SnoozeRun again = runSnooze(h, response);
    EXPECT_TRUE(again.outcome->settled);
    EXPECT_TRUE(again.outcome->earlierRun);
    EXPECT_THAT(again.added, IsEmpty());
    EXPECT_THAT(stored(h), ElementsAre(Snooze{a, c.until, true, key}));
  }
}

// What cannot be made durable leaves the response unsettled, for a later run; what was recorded
// stays, and the later run goes on from there.
TEST(SnoozeTest, ASnoozeThatIsNotDurableIsNotSettled) {
  const Reminder a = reminder("a", kNow - 10 * kMinute);
  const NotificationResponse response = snoozeResponse(a, kNow - kMinute);
  struct Case {
    const char* name;
    bool settingsFail;
    std::optional<Error> refusal;
    std::vector<Snooze> left;
    const char* problem;
  } cases[] = {
      {"the snooze cannot be recorded", true, std::nullopt, {}, "the snooze could not be recorded"},
      {"the centre refuses the request",
       false,
       Error{"UNErrorDomain", 1, "not allowed"},
       {{a, kNow + kHour, false, responseKey(response)}},
       "the request could not be added again: not allowed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::AgentHarness h(kNow / 1000.0);
    ASSERT_TRUE(h.settings.setData(kPlanKey, encodeReminders(std::vector<Reminder>{a})));
    h.settings.setChangesFail(c.settingsFail);
    SnoozeRun run = runSnooze(h, response, c.refusal);
    EXPECT_FALSE(run.outcome->settled);
    EXPECT_FALSE(run.outcome->snoozed);
    EXPECT_THAT(run.outcome->problem, ::testing::HasSubstr(c.problem));
    EXPECT_EQ(stored(h), c.left);
  }
}

// A snooze ends once its notification has been shown, not once its request is no longer
// pending: a request that the limit withdrew was never shown, and is planned again when there is
// room, whatever its time and the 24-hour window.
TEST(SnoozeTest, ASnoozeTheLimitWithdrewIsNotTakenForOneThatWasShown) {
  const std::int64_t N = kNow;
  const Reminder z = reminder("z", N - 25 * kHour);  // its own time is long past
  struct Case {
    const char* name;
    std::vector<std::string> pending;
    bool added;
    std::int64_t until;
    std::vector<std::string> schedule;  // ids
    std::vector<std::string> retained;  // ids
    bool inEffect;
  } cases[] = {
      {"withdrawn by the limit, its time passed: planned now",
       {},
       false,
       N - kMinute,
       {"z"},
       {},
       true},
      {"withdrawn by the limit, its time to come: planned", {}, false, N + kHour, {"z"}, {}, true},
      {"in the centre, its time passed, no longer pending: shown, the snooze ends",
       {},
       true,
       N - kMinute,
       {},
       {"z"},
       false},
      {"in the centre and pending: kept", {"z"}, true, N - kMinute, {}, {"z"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Reminder> reminders = {z};
    const std::vector<Snooze> snoozes = {{z, c.until, c.added, "r"}};
    NotificationPlan plan = notificationPlan(reminders, reminders, c.pending, N, 64, snoozes);
    std::vector<std::string> schedule, retained;
    for (const Reminder& r : plan.schedule) schedule.emplace_back(r.id());
    for (const Reminder& r : plan.retained) retained.emplace_back(r.id());
    EXPECT_EQ(schedule, c.schedule);
    EXPECT_EQ(retained, c.retained);
    EXPECT_EQ(plan.snoozed.size(), c.inEffect ? 1u : 0u);
    if (c.inEffect) {
      EXPECT_EQ(plan.snoozed[0], snoozes[0]) << "kept as it was";
    }
  }
}

// Through two synchronize runs: "Tomorrow" on z, and 70 reminders due at the same time whose ids
// sort earlier. The first run leaves z out (the limit) and keeps its snooze as not added; after
// the 64 have been shown, the next run adds z at once and marks it added.
TEST(SnoozeTest, ASnoozePushedOutOfTheLimitComesBackWhenThereIsRoom) {
  const std::int64_t tomorrow = kNow + 11 * kHour;
  const Reminder z = reminder("z", kNow - 25 * kHour);
  std::vector<Reminder> reminders = {z};
  for (int i = 0; i < 70; ++i)
    reminders.push_back(reminder("a" + std::to_string(10 + i), tomorrow));
  const std::string input = encodeReminders(reminders);

  testing::AgentHarness first(kNow / 1000.0);
  ASSERT_TRUE(first.settings.setData(kPlanKey, encodeReminders(std::vector<Reminder>{z})));
  ASSERT_TRUE(storeSnoozes(first.settings, std::vector<Snooze>{{z, tomorrow, true, "r"}}));
  testing::writeFileOrDie(first.inputPath(), input);
  first.launchOperation("synchronize");
  first.center.takePendingCompletions().at(0)(
      std::vector<NotificationRequest>{notificationRequest(z, kNow, tomorrow)});
  std::vector<std::string> added;
  for (auto& addition : first.center.takeAdditions()) {
    added.push_back(addition.request.identifier);
    addition.completion(std::nullopt);
  }
  first.queue.runUntilIdle();
  ASSERT_EQ(first.result(), "OK");
  EXPECT_EQ(added.size(), 64u);
  EXPECT_THAT(first.center.calls()[3].identifiers, ElementsAre("quorvel.z")) << "withdrawn";
  EXPECT_THAT(stored(first), ElementsAre(Snooze{z, tomorrow, false, "r"}));

  // A minute after the 64 were due and shown: none of them is pending any more.
  testing::AgentHarness second(tomorrow / 1000.0 + 60);
  for (const char* key : {kPlanKey, kSnoozesKey}) {
    ASSERT_TRUE(second.settings.setData(key, first.settings.dataForKey(key).value()));
  }
  testing::writeFileOrDie(second.inputPath(), input);
  second.launchOperation("synchronize");
  second.center.takePendingCompletions().at(0)(std::vector<NotificationRequest>{});
  std::vector<NotificationRequest> again;
  for (auto& addition : second.center.takeAdditions()) {
    again.push_back(addition.request);
    addition.completion(std::nullopt);
  }
  second.queue.runUntilIdle();
  ASSERT_EQ(second.result(), "OK");
  // The six left out before, and z, due at once.
  ASSERT_EQ(again.size(), 7u);
  EXPECT_EQ(again.back().identifier, "quorvel.z");
  EXPECT_DOUBLE_EQ(again.back().trigger.timeInterval, 1.0);
  EXPECT_THAT(stored(second), ElementsAre(Snooze{z, tomorrow, true, "r"}));
}

// Which stored snoozes count: each element that decodes (the others are logged and left out),
// and none that lies further ahead than this agent ever snoozes.
TEST(SnoozeTest, StoredSnoozesThatCount) {
  const Reminder a = reminder("a", kNow);
  const Reminder b = reminder("b", kNow);
  // An element of the stored value, as it is written.
  auto element = [](const Snooze& snooze) {
    const std::string text = encodeSnoozes(std::vector<Snooze>{snooze});
    return text.substr(1, text.size() - 2);
  };
  const std::string objectOfA = [&] {
    const std::string text = encodeReminders(std::vector<Reminder>{a});
    return text.substr(1, text.size() - 2);
  }();
  const std::string hourAhead = std::to_string(kNow + kHour);
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  auto withUntil = [&](std::int64_t until) {
    return encodeSnoozes(std::vector<Snooze>{{a, until, true, ""}});
  };
  struct Case {
    const char* name;
    std::string value;
    std::vector<std::string> ids;  // of the snoozes that count
    std::vector<std::string> logged;
  } cases[] = {
      {"both decode",
       "[" + element({a, kNow + kHour, true, "k"}) + "," + element({b, kNow + kHour, false, ""}) +
           "]",
       {"a", "b"},
       {}},
      {"one element is bad: the others count",
       "[" + element({a, kNow + kHour, true, "k"}) + ",{\"snoozedUntil\":\"soon\"}," +
           element({b, kNow + kHour, false, ""}) + "]",
       {"a", "b"},
       {"element 1: \"snoozedUntil\" is missing or not an integer; that snooze counts as none"}},
      {"\"added\" that is no boolean",
       "[{\"snoozedUntil\":" + hourAhead + ",\"reminder\":" + objectOfA + ",\"added\":\"yes\"}]",
       {},
       {"element 0: \"added\" is not true or false"}},
      {"\"response\" that is no string",
       "[{\"snoozedUntil\":" + hourAhead + ",\"reminder\":" + objectOfA + ",\"response\":7}]",
       {},
       {"element 0: \"response\" is not a string"}},
      {"written before \"added\" was kept: counts as in the centre",
       "[{\"snoozedUntil\":" + hourAhead + ",\"reminder\":" + objectOfA + "}]",
       {"a"},
       {}},
      {"tomorrow at 09:00 across a change of daylight-saving time: counts",
       withUntil(kNow + 34 * kHour),
       {"a"},
       {}},
      {"just within reach", withUntil(kNow + kSnoozeReachMs), {"a"}, {}},
      {"beyond reach: not a snooze of this agent's",
       withUntil(kNow + kSnoozeReachMs + 1),
       {},
       {"lies further ahead than this agent snoozes and counts as none"}},
      {"the end of time",
       withUntil(kMax),
       {},
       {"lies further ahead than this agent snoozes and counts as none"}},
      {"not an array", "{}", {}, {"do not decode and count as none: not a JSON array"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::AgentHarness h(kNow / 1000.0);
    ASSERT_TRUE(h.settings.setData(kSnoozesKey, c.value));
    std::vector<std::string> ids;
    for (const Snooze& snooze : storedSnoozes(h.settings, h.logger, kNow)) {
      ids.emplace_back(snooze.reminder.id());
    }
    EXPECT_EQ(ids, c.ids);
    for (const std::string& line : c.logged) {
      EXPECT_EQ(h.logger.linesContaining(line).size(), 1u) << h.logger.text();
    }
    if (c.logged.empty()) {
      EXPECT_EQ(h.logger.text(), "");
    }
  }
  // Decoded as written.
  ErrorOr<DecodedSnoozes> decoded = decodeSnoozes("[" + element({a, kNow + kHour, true, "k"}) +
                                                  "," + element({b, kNow, false, ""}) + "]");
  ASSERT_TRUE(decoded.ok());
  EXPECT_THAT(decoded.value().snoozes,
              ElementsAre(Snooze{a, kNow + kHour, true, "k"}, Snooze{b, kNow, false, ""}));
}

}  // namespace
}  // namespace quorvel
