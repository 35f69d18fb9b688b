/*
 * Tests notificationPlan. It takes the reminders the host sends now, the ones planned before, the
 * ids still pending, the current time, a limit and optional snoozes. It returns ids to withdraw
 * from the removePending and removeDelivered lists, reminders to schedule and to retain, and the
 * snoozes still in force. Table cases pin each rule at its edges: one day of look-back, the int64
 * extremes, repeated ids and NFC-equal spellings. A linear-scan restatement of the rules is then
 * compared with the function over 2000 seeded random rounds, and invariants on the result are
 * checked.
 */
#include "planning/notification_plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "model/text.h"

namespace quorvel {
namespace {

// N is the base time in milliseconds, and every expected time is written as an offset from it.
// kMinute, kHour and kDay are spans in milliseconds.
constexpr std::int64_t N = 1'700'000'000'000;
constexpr std::int64_t kMinute = 60'000;
constexpr std::int64_t kHour = 3'600'000;
constexpr std::int64_t kDay = 86'400'000;
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// "é" precomposed and decomposed.
const std::string kE1 = "\xC3\xA9";
// These are two spellings of one id. The plan must treat them as the same reminder, while each
// list reports the spelling it was given.
const std::string kE2 = "e\xCC\x81";

// Kind, the three numbers and the description are fixed, so a different title alone makes two
// reminders unequal.
Reminder R(const std::string& id, std::int64_t at, const std::string& title = "t") {
  return Reminder(id, "k", 1, 2, 3, title, "d", at);
}

// "id@time" with the time relative to N, so that expectations show which copy was taken.
std::string at(const std::string& id, std::int64_t offset) {
  return id + "@" + std::to_string(offset);
}

std::vector<std::string> described(const std::vector<Reminder>& reminders, std::int64_t now) {
  std::vector<std::string> result;
  for (const Reminder& r : reminders) {
    // The difference is taken in unsigned arithmetic so that times at opposite ends of the int64
    // range wrap instead of overflowing. For example, now = kMin with a time of kMin + 1 gives 1,
    // and now = kMax with a time of kMax gives 0.
    result.push_back(at(std::string(r.id()),
                        static_cast<std::int64_t>(static_cast<std::uint64_t>(r.scheduledAt()) -
                                                  static_cast<std::uint64_t>(now))));
  }
  return result;
}

// Every expected list defaults to empty, now to N and limit to 64, so each case names only what it
// tests.
struct Case {
  const char* name = "";
  std::vector<Reminder> reminders = {};
  std::vector<Reminder> previous = {};
  std::vector<std::string> pending = {};
  std::vector<std::string> removePending = {};
  std::vector<std::string> removeDelivered = {};
  std::vector<std::string> schedule = {};
  std::vector<std::string> retained = {};
  std::int64_t now = N;
  std::int64_t limit = 64;
};

void expectPlan(const Case& c) {
  NotificationPlan plan = notificationPlan(c.reminders, c.previous, c.pending, c.now, c.limit);
  EXPECT_EQ(plan.removePending, c.removePending) << c.name;
  EXPECT_EQ(plan.removeDelivered, c.removeDelivered) << c.name;
  EXPECT_EQ(described(plan.schedule, c.now), c.schedule) << c.name;
  EXPECT_EQ(described(plan.retained, c.now), c.retained) << c.name;
}

// A reminder is a candidate when it is at most one day old and is either in the future, pending,
// never planned, or planned at another time. Candidates rank by time and then by NFC id, and the
// ranking is cut at the limit. Pending ids that are not kept are withdrawn once each.
TEST(NotificationPlanTest, Cases) {
  const std::int64_t m = kMinute;
  // Window example with now = N: a reminder at N - kDay is scheduled and one at N - kDay - 1 is
  // dropped. With now = kMin the window start saturates instead of overflowing, so a reminder at
  // kMin is still scheduled.
  const Case cases[] = {
      {.name = "all empty"},
      {.name = "future", .reminders = {R("a", N + m)}, .schedule = {at("a", m)}},
      {.name = "pending and unchanged",
       .reminders = {R("a", N + m)},
       .previous = {R("a", N + m)},
       .pending = {"a"},
       .retained = {at("a", m)}},
      {.name = "pending, title changed",
       .reminders = {R("a", N + m)},
       .previous = {R("a", N + m, "old")},
       .pending = {"a"},
       .removePending = {"a"},
       .schedule = {at("a", m)}},
      {.name = "pending, stored plan lost",
       .reminders = {R("a", N + m)},
       .pending = {"a"},
       .removePending = {"a"},
       .schedule = {at("a", m)}},
      {.name = "delivered an hour ago",
       .reminders = {R("a", N - kHour)},
       .previous = {R("a", N - kHour)},
       .retained = {at("a", -kHour)}},
      {.name = "delivered 25 hours ago",
       .reminders = {R("a", N - 25 * kHour)},
       .previous = {R("a", N - 25 * kHour)},
       .retained = {at("a", -25 * kHour)}},
      {.name = "due an hour ago, never planned",
       .reminders = {R("a", N - kHour)},
       .schedule = {at("a", -kHour)}},
      {.name = "due, time changed",
       .reminders = {R("a", N - m)},
       .previous = {R("a", N - 2 * m)},
       .schedule = {at("a", -m)}},
      {.name = "window start included",
       .reminders = {R("a", N - kDay)},
       .schedule = {at("a", -kDay)}},
      {.name = "before the window", .reminders = {R("a", N - kDay - 1)}},
      {.name = "due exactly now, delivered",
       .reminders = {R("a", N)},
       .previous = {R("a", N)},
       .retained = {at("a", 0)}},
      {.name = "due now, previous a millisecond later",
       .reminders = {R("a", N)},
       .previous = {R("a", N + 1)},
       .schedule = {at("a", 0)}},
      {.name = "future, request vanished",
       .reminders = {R("a", N + m)},
       .previous = {R("a", N + m)},
       .schedule = {at("a", m)}},
      {.name = "pending without reminder", .pending = {"x"}, .removePending = {"x"}},
      {.name = "pending without reminder, previously planned",
       .previous = {R("x", N + m)},
       .pending = {"x"},
       .removePending = {"x"},
       .removeDelivered = {"x"}},
      {.name = "no longer sent", .previous = {R("y", N - m)}, .removeDelivered = {"y"}},
      {.name = "tie broken by id",
       .reminders = {R("b", N + m), R("a", N + m)},
       .schedule = {at("a", m), at("b", m)}},
      {.name = "limit 0",
       .reminders = {R("a", N + m), R("b", N - kHour), R("c", N + m)},
       .previous = {R("a", N + m), R("b", N - kHour)},
       .pending = {"a"},
       .removePending = {"a"},
       .retained = {at("b", -kHour)},
       .limit = 0},
      {.name = "negative limit counts as 0",
       .reminders = {R("a", N + m)},
       .pending = {"a"},
       .removePending = {"a"},
       .limit = -5},
      {.name = "repeated id, both scheduled, earlier first",
       .reminders = {R("a", N + 2 * m), R("a", N + m)},
       .schedule = {at("a", m), at("a", 2 * m)}},
      {.name = "repeated id, kept pending: both retained",
       .reminders = {R("a", N + 2 * m), R("a", N + m)},
       .previous = {R("a", N + m)},
       .pending = {"a"},
       .retained = {at("a", 2 * m), at("a", m)}},
      {.name = "repeated pending ids are written once",
       .pending = {"x", "x", "y"},
       .removePending = {"x", "y"}},
      {.name = "ids equal under NFC: kept",
       .reminders = {R(kE1, N + m)},
       .previous = {R(kE2, N + m)},
       .pending = {kE2},
       .retained = {at(kE1, m)}},
      {.name = "ids equal under NFC: delivered",
       .reminders = {R(kE2, N - m)},
       .previous = {R(kE1, N - m)},
       .retained = {at(kE2, -m)}},
      {.name = "both pending spellings withdrawn, in pending order",
       .pending = {kE2, "z", kE1, kE2},
       .removePending = {kE2, "z", kE1}},
      {.name = "delivered ids spelled as previous",
       .reminders = {R("k", N + m)},
       .previous = {R(kE2, N), R("k", N + m), R(kE1, N)},
       .removeDelivered = {kE2, kE1},
       .schedule = {at("k", m)}},
      {.name = "tie broken by NFC form, not by bytes",
       .reminders = {R(kE2, N + m), R("f", N + m)},
       .schedule = {at("f", m), at(kE2, m)}},
      {.name = "same id and time keep input order",
       .reminders = {R("a", N + m, "first"), R("a", N + m, "second")},
       .schedule = {at("a", m), at("a", m)}},
      {.name = "earliest now: window start saturates",
       .reminders = {R("a", kMin), R("b", kMin + 1)},
       .schedule = {at("a", 0), at("b", 1)},
       .now = kMin},
      {.name = "now just above the smallest window start",
       .reminders = {R("a", kMin)},
       .schedule = {at("a", -(kDay - 1))},
       .now = kMin + kDay - 1},
      {.name = "latest now: delivered at the largest time",
       .reminders = {R("a", kMax), R("b", kMin)},
       .previous = {R("a", kMax)},
       .retained = {at("a", 0)},
       .now = kMax},
      {.name = "largest limit",
       .reminders = {R("b", N + m), R("a", N + 2 * m)},
       .schedule = {at("b", m), at("a", 2 * m)},
       .limit = kMax},
  };
  for (const Case& c : cases) expectPlan(c);
}

// A delivered reminder, planned at the same past time and not pending, is retained but takes no
// slot. A limit of 0 or below withdraws every pending one.
TEST(NotificationPlanTest, SchedulesTheEarliestUpToTheLimit) {
  std::vector<Reminder> reminders;
  // The 70 reminders are pushed in reverse order, and i / 2 makes pairs share a time: r100 and
  // r101 both fall at N + 1 and are split by id. Sorting yields r100 to r169 in order.
  for (int i = 69; i >= 0; --i)
    reminders.push_back(R("r" + std::to_string(100 + i), N + 1 + i / 2));
  NotificationPlan plan = notificationPlan(reminders, {}, {}, N);
  // Called without a limit, the plan stops at 64, which keeps r100 to r163.
  ASSERT_EQ(plan.schedule.size(), 64u);
  for (int i = 0; i < 64; ++i) {
    EXPECT_EQ(plan.schedule[i].id(), "r" + std::to_string(100 + i)) << "position " << i;
  }
  EXPECT_TRUE(plan.retained.empty());
  EXPECT_TRUE(plan.removePending.empty());
}

TEST(NotificationPlanTest, PendingBeyondTheLimitIsWithdrawn) {
  std::vector<Reminder> reminders;
  // Times N + 1 to N + 65 make r164 the 65th. It is pending and identical to its earlier plan, yet
  // it falls outside the limit, so it is withdrawn rather than rescheduled.
  for (int i = 0; i < 65; ++i) reminders.push_back(R("r" + std::to_string(100 + i), N + 1 + i));
  std::vector<Reminder> previous = {reminders.back()};
  std::vector<std::string> pending = {"r164"};
  NotificationPlan plan = notificationPlan(reminders, previous, pending, N);
  EXPECT_EQ(plan.removePending, std::vector<std::string>{"r164"});
  EXPECT_EQ(plan.schedule.size(), 64u);
  for (const Reminder& r : plan.schedule) EXPECT_NE(r.id(), "r164");
  EXPECT_TRUE(plan.retained.empty());
}

// "id@time" of each snooze, its time relative to N.
std::vector<std::string> describedSnoozes(const std::vector<Snooze>& snoozes) {
  std::vector<std::string> result;
  // Snooze times in these tests stay near N, so untilMs - N needs no overflow guard.
  for (const Snooze& s : snoozes) result.push_back(at(std::string(s.reminder.id()), s.untilMs - N));
  return result;
}

// A pending reminder with a snooze is retained even past the one-day window. A host change or drop
// wins and ends the snooze. A snooze whose time has passed after its notification left pending
// also ends, and with two snoozes the later one counts. For the limit, a snoozed reminder ranks by
// its snooze time: with limit 1, b at +30 min beats a reminder snoozed until +1 h, but that
// reminder beats b at +2 h.
TEST(NotificationPlanTest, SnoozeCases) {
  struct SnoozeCase {
    const char* name;
    std::vector<Reminder> reminders;
    std::vector<Reminder> previous;
    std::vector<std::string> pending;
    std::vector<Snooze> snoozes;
    std::vector<std::string> removePending = {};
    std::vector<std::string> removeDelivered = {};
    std::vector<std::string> schedule = {};
    std::vector<std::string> retained = {};
    std::vector<std::string> snoozed = {};
    std::int64_t limit = 64;
  };
  const std::int64_t m = kMinute;
  // tenAgo lies inside the one-day window and dayAgo lies outside it.
  const Reminder tenAgo = R("a", N - 10 * m);
  const Reminder dayAgo = R("a", N - 25 * kHour);
  const SnoozeCase cases[] = {
      {.name = "inside the window, pending: kept",
       .reminders = {tenAgo},
       .previous = {tenAgo},
       .pending = {"a"},
       .snoozes = {{tenAgo, N + 50 * m}},
       .retained = {at("a", -10 * m)},
       .snoozed = {at("a", 50 * m)}},
      {.name = "past the window, pending: kept",
       .reminders = {dayAgo},
       .previous = {dayAgo},
       .pending = {"a"},
       .snoozes = {{dayAgo, N + kHour}},
       .retained = {at("a", -25 * kHour)},
       .snoozed = {at("a", kHour)}},
      {.name = "past the window, pending, no snooze: withdrawn",
       .reminders = {dayAgo},
       .previous = {dayAgo},
       .pending = {"a"},
       .snoozes = {},
       .removePending = {"a"}},
      {.name = "its request vanished before the snoozed time: added again, not delivered",
       .reminders = {dayAgo},
       .previous = {dayAgo},
       .pending = {},
       .snoozes = {{dayAgo, N + kHour}},
       .schedule = {at("a", -25 * kHour)},
       .snoozed = {at("a", kHour)}},
      {.name = "snoozed time passed and shown: delivered, the snooze ends",
       .reminders = {tenAgo},
       .previous = {tenAgo},
       .pending = {},
       .snoozes = {{tenAgo, N - m}},
       .retained = {at("a", -10 * m)}},
      {.name = "snoozed time passed, not shown yet: kept",
       .reminders = {dayAgo},
       .previous = {dayAgo},
       .pending = {"a"},
       .snoozes = {{dayAgo, N - 1}},
       .retained = {at("a", -25 * kHour)},
       .snoozed = {at("a", -1)}},
      {.name = "snoozed time more than a day ago, still not shown: kept",
       .reminders = {dayAgo},
       .previous = {dayAgo},
       .pending = {"a"},
       .snoozes = {{dayAgo, N - 25 * kHour}},
       .retained = {at("a", -25 * kHour)},
       .snoozed = {at("a", -25 * kHour)}},
      {.name = "host changed the title: the host wins",
       .reminders = {R("a", N - 10 * m, "new")},
       .previous = {tenAgo},
       .pending = {"a"},
       .snoozes = {{tenAgo, N + 50 * m}},
       .removePending = {"a"},
       .schedule = {at("a", -10 * m)}},
      {.name = "host moved it: the host wins",
       .reminders = {R("a", N + 2 * kHour)},
       .previous = {tenAgo},
       .pending = {"a"},
       .snoozes = {{tenAgo, N + 50 * m}},
       .removePending = {"a"},
       .schedule = {at("a", 2 * kHour)}},
      {.name = "host changed it past the window: withdrawn",
       .reminders = {R("a", N - 25 * kHour, "new")},
       .previous = {dayAgo},
       .pending = {"a"},
       .snoozes = {{dayAgo, N + kHour}},
       .removePending = {"a"}},
      {.name = "host dropped it",
       .reminders = {},
       .previous = {tenAgo},
       .pending = {"a"},
       .snoozes = {{tenAgo, N + 50 * m}},
       .removePending = {"a"},
       .removeDelivered = {"a"}},
      {.name = "snoozed twice: the later snooze counts",
       .reminders = {dayAgo},
       .previous = {dayAgo},
       .pending = {"a"},
       .snoozes = {{dayAgo, N - m}, {dayAgo, N + 20 * kHour}},
       .retained = {at("a", -25 * kHour)},
       .snoozed = {at("a", 20 * kHour)}},
      {.name = "limit: an earlier reminder wins over the snoozed time",
       .reminders = {dayAgo, R("b", N + 30 * m)},
       .previous = {dayAgo},
       .pending = {"a"},
       .snoozes = {{dayAgo, N + kHour}},
       .removePending = {"a"},
       .schedule = {at("b", 30 * m)},
       .snoozed = {at("a", kHour)},
       .limit = 1},
      {.name = "limit: the snoozed time wins over a later reminder",
       .reminders = {dayAgo, R("b", N + 2 * kHour)},
       .previous = {dayAgo},
       .pending = {"a"},
       .snoozes = {{dayAgo, N + kHour}},
       .retained = {at("a", -25 * kHour)},
       .snoozed = {at("a", kHour)},
       .limit = 1},
  };
  for (const SnoozeCase& c : cases) {
    NotificationPlan plan =
        notificationPlan(c.reminders, c.previous, c.pending, N, c.limit, c.snoozes);
    EXPECT_EQ(plan.removePending, c.removePending) << c.name;
    EXPECT_EQ(plan.removeDelivered, c.removeDelivered) << c.name;
    EXPECT_EQ(described(plan.schedule, N), c.schedule) << c.name;
    EXPECT_EQ(described(plan.retained, N), c.retained) << c.name;
    EXPECT_EQ(describedSnoozes(plan.snoozed), c.snoozed) << c.name;
  }
}

// Among 64 reminders due before it, a snoozed one is the 65th and goes; one fewer, and it stays.
TEST(NotificationPlanTest, SnoozedReminderCountsTowardTheLimit) {
  // z is 25 h old, so only its snooze until N + 1 h keeps it. The other reminders sit at N to N +
  // 63 ms, all before that time.
  const Reminder snoozed = R("z", N - 25 * kHour);
  for (int others : {64, 63}) {
    std::vector<Reminder> reminders = {snoozed};
    for (int i = 0; i < others; ++i) reminders.push_back(R("r" + std::to_string(100 + i), N + i));
    const std::vector<Snooze> snoozes = {{snoozed, N + kHour}};
    NotificationPlan plan = notificationPlan(reminders, std::vector<Reminder>{snoozed},
                                             std::vector<std::string>{"z"}, N, 64, snoozes);
    // With 64 others, z ranks 65th and is withdrawn. With 63, it is retained. Every other reminder
    // is scheduled either way.
    const bool kept = others < 64;
    EXPECT_EQ(plan.removePending, kept ? std::vector<std::string>{} : std::vector<std::string>{"z"})
        << others;
    EXPECT_EQ(plan.retained.size(), kept ? 1u : 0u) << others;
    EXPECT_EQ(plan.schedule.size(), static_cast<std::size_t>(others)) << others;
  }
}

// The title changes but the time does not, and the reminder is neither pending nor in the future.
// That is not enough to reschedule it.
TEST(NotificationPlanTest, DeliveredReminderIsRetainedAsTheHostSendsItNow) {
  std::vector<Reminder> reminders = {R("a", N - kHour, "new title")};
  std::vector<Reminder> previous = {R("a", N - kHour, "old title")};
  NotificationPlan plan = notificationPlan(reminders, previous, {}, N);
  ASSERT_EQ(plan.retained.size(), 1u);
  // The retained copy carries the title the host sends now, not the planned one.
  EXPECT_EQ(plan.retained[0].title(), "new title");
  EXPECT_TRUE(plan.schedule.empty());
}

// The rules written out directly, with linear scans; the function under test must agree with it.
struct ReferencePlan {
  // Unlike plan, this restatement exposes the candidates that survived the limit, before kept
  // pending ones are separated from those to schedule. The random test uses it for its id-set
  // check.
  NotificationPlan plan;
  std::vector<Reminder> selected;
};

ReferencePlan referencePlan(const std::vector<Reminder>& reminders,
                            const std::vector<Reminder>& previous,
                            const std::vector<std::string>& pending, std::int64_t now,
                            std::int64_t limit) {
  // Returns the last match under NFC, so when an id repeats, its latest entry decides.
  auto last = [](const std::vector<Reminder>& list, std::string_view id) -> const Reminder* {
    const Reminder* found = nullptr;
    for (const Reminder& r : list) {
      if (textEqual(r.id(), id)) found = &r;
    }
    return found;
  };
  auto contains = [](const auto& ids, std::string_view id) {
    return std::any_of(ids.begin(), ids.end(), [&](const auto& x) { return textEqual(x, id); });
  };
  std::vector<Reminder> candidates;
  for (const Reminder& r : reminders) {
    const Reminder* p = last(previous, r.id());
    // A delivered reminder is one planned at the same time that is now past, is not pending and is
    // left out. Anything older than now - kDay is dropped.
    if (r.scheduledAt() >= now - kDay && (r.scheduledAt() > now || contains(pending, r.id()) ||
                                          p == nullptr || p->scheduledAt() != r.scheduledAt())) {
      candidates.push_back(r);
    }
  }
  // stable_sort keeps input order for an equal time and NFC id, as in the case "same id and time
  // keep input order".
  std::stable_sort(candidates.begin(), candidates.end(), [](const Reminder& a, const Reminder& b) {
    if (a.scheduledAt() != b.scheduledAt()) return a.scheduledAt() < b.scheduledAt();
    return textOrder(a.id(), b.id()) < 0;
  });
  ReferencePlan result;
  // The limit is clamped to the range from 0 to the size, so -5 selects nothing and kMax selects
  // every candidate. For example, 3 candidates with limit 2 select the first two.
  result.selected.assign(candidates.begin(), candidates.begin() + std::clamp<std::int64_t>(
                                                                      limit, 0, candidates.size()));
  std::vector<std::string_view> selectedIds;
  for (const Reminder& r : result.selected) selectedIds.push_back(r.id());
  std::vector<std::string> kept;
  for (const std::string& id : pending) {
    const Reminder* p = last(previous, id);
    const Reminder* c = last(reminders, id);
    // An id is kept only when both lists lack it, or both hold equal reminders. Any changed field,
    // or a lost stored plan, withdraws it.
    bool same = (p == nullptr && c == nullptr) || (p != nullptr && c != nullptr && *p == *c);
    bool remove = !contains(selectedIds, id) || !same;
    auto& target = remove ? result.plan.removePending : kept;
    // Duplicates are removed by exact bytes. A repeated spelling is written once, but two
    // spellings of one id each appear, in pending order.
    if (std::find(target.begin(), target.end(), id) == target.end()) target.push_back(id);
  }
  // What is selected but not kept pending is scheduled.
  for (const Reminder& r : result.selected) {
    if (!contains(kept, r.id())) result.plan.schedule.push_back(r);
  }
  for (const Reminder& r : reminders) {
    const Reminder* p = last(previous, r.id());
    // Kept pending reminders are retained, and so are delivered ones, as the host sends them now.
    if (contains(kept, r.id()) || (p != nullptr && p->scheduledAt() == r.scheduledAt() &&
                                   now >= p->scheduledAt() && !contains(pending, r.id()))) {
      result.plan.retained.push_back(r);
    }
  }
  for (const Reminder& r : previous) {
    std::vector<std::string>& out = result.plan.removeDelivered;
    // A previous id that the host no longer sends is listed once, in the previous spelling.
    if (last(reminders, r.id()) == nullptr &&
        std::find(out.begin(), out.end(), r.id()) == out.end()) {
      out.emplace_back(r.id());
    }
  }
  return result;
}

bool sameBytes(const std::vector<Reminder>& a, const std::vector<Reminder>& b) {
  // Bytes are compared instead of using operator==, so an NFC-equal copy in the wrong spelling or
  // with the wrong title is caught. The four-iterator std::equal also requires equal lengths.
  return std::equal(
      a.begin(), a.end(), b.begin(), b.end(), [](const Reminder& x, const Reminder& y) {
        return x.id() == y.id() && x.title() == y.title() && x.scheduledAt() == y.scheduledAt();
      });
}

TEST(NotificationPlanTest, RandomisedAgreesWithTheRulesAndKeepsTheInvariants) {
  // QUORVEL_PLAN_RANDOM_START repeats a failed run.
  const char* fixedStart = std::getenv("QUORVEL_PLAN_RANDOM_START");
  // Setting the environment variable replays a given seed, and otherwise a fresh one is drawn. The
  // seed is printed, and every failure message repeats it.
  const std::uint32_t randomStart = fixedStart != nullptr
                                        ? static_cast<std::uint32_t>(std::stoul(fixedStart))
                                        : std::random_device{}();
  std::mt19937 random(randomStart);
  std::printf("QUORVEL_PLAN_RANDOM_START=%u repeats this run\n", randomStart);
  // Both spellings are in the pool, so ids drawn at random can collide under NFC.
  const std::vector<std::string> pool = {"a", "b", "c", "d", kE1, kE2, "f", "g", "h"};
  // The offsets sit on the window edge (-kDay - 1 and -kDay), around now (-1, 0 and 1) and in the
  // future. kMinute appears twice, which makes ties on time more likely.
  const std::int64_t offsets[] = {-kDay - 1, -kDay, -kHour, -1, 0, 1, kMinute, kMinute, kHour};
  auto pick = [&](auto& list) -> auto& { return list[random() % std::size(list)]; };
  auto draw = [&](bool distinct, std::size_t count) {
    std::vector<Reminder> list;
    for (std::size_t i = 0; i < count; ++i) {
      // Distinct rounds give r followed by the index, sometimes with kE2 appended; for example, i
      // = 3 gives r3 or r3 plus kE2. Other rounds draw from the pool and may repeat ids.
      std::string id = distinct ? "r" + std::to_string(i) + (random() % 2 ? kE2 : "") : pick(pool);
      // Titles are t three times in four and u otherwise, so equal ids can still differ.
      list.push_back(R(id, N + pick(offsets), random() % 4 ? "t" : "u"));
    }
    return list;
  };
  for (int round = 0; round < 2000; ++round) {
    const bool distinct = round % 2 == 0;
    std::vector<Reminder> reminders = draw(distinct, random() % 12);
    std::vector<Reminder> previous;
    std::vector<std::string> pending;
    for (const Reminder& r : reminders) {
      // Half of the reminders get a previous entry, and a third of those carry the title "old" so
      // that they count as changed.
      if (random() % 2)
        previous.push_back(random() % 3 ? r : R(std::string(r.id()), r.scheduledAt(), "old"));
      // Half of the reminders are pending, and a quarter of those use the NFC spelling rather than
      // the spelling sent.
      if (random() % 2) pending.emplace_back(random() % 4 ? std::string(r.id()) : toNfc(r.id()));
    }
    // Up to two unrelated previous entries and up to two stray pending ids exercise
    // removeDelivered and withdrawal.
    for (const Reminder& r : draw(false, random() % 3)) previous.push_back(r);
    for (int i = random() % 3; i > 0; --i) pending.push_back(pick(pool));
    // random() % 8 minus 1 gives a limit from -1 to 6, so negative and zero limits are covered.
    const std::int64_t limit = static_cast<std::int64_t>(random() % 8) - 1;

    NotificationPlan plan = notificationPlan(reminders, previous, pending, N, limit);
    ReferencePlan expected = referencePlan(reminders, previous, pending, N, limit);
    const std::string where = "QUORVEL_PLAN_RANDOM_START=" + std::to_string(randomStart) +
                              ", round " + std::to_string(round);
    ASSERT_EQ(plan.removePending, expected.plan.removePending) << where;
    ASSERT_EQ(plan.removeDelivered, expected.plan.removeDelivered) << where;
    ASSERT_TRUE(sameBytes(plan.schedule, expected.plan.schedule)) << where;
    ASSERT_TRUE(sameBytes(plan.retained, expected.plan.retained)) << where;
    // The checks below assume that each id names one reminder, so they run only on distinct
    // rounds.
    if (!distinct) continue;

    ASSERT_LE(static_cast<std::int64_t>(plan.schedule.size()), std::max<std::int64_t>(limit, 0))
        << where;
    std::vector<std::string> selected;
    for (const Reminder& r : expected.selected) selected.emplace_back(r.id());
    // Kept pending ids plus scheduled ids, in NFC form and deduplicated, must equal the selected
    // set. Each selected reminder is either left pending or newly scheduled, and nothing else
    // appears.
    std::vector<std::string> keptAndScheduled;
    for (const std::string& id : pending) {
      bool removed = std::any_of(plan.removePending.begin(), plan.removePending.end(),
                                 [&](const std::string& x) { return textEqual(x, id); });
      if (!removed) keptAndScheduled.push_back(toNfc(id));
    }
    for (const Reminder& r : plan.schedule) keptAndScheduled.push_back(toNfc(r.id()));
    for (std::string& id : selected) id = toNfc(id);
    std::sort(selected.begin(), selected.end());
    std::sort(keptAndScheduled.begin(), keptAndScheduled.end());
    keptAndScheduled.erase(std::unique(keptAndScheduled.begin(), keptAndScheduled.end()),
                           keptAndScheduled.end());
    ASSERT_EQ(keptAndScheduled, selected) << where;
    for (const Reminder& s : plan.schedule) {
      // No id is both scheduled and retained.
      for (const Reminder& r : plan.retained) ASSERT_FALSE(textEqual(s.id(), r.id())) << where;
    }
    for (const std::vector<Reminder>* part : {&plan.schedule, &plan.retained}) {
      for (const Reminder& r : *part) {
        // Each reminder in the output must equal an input reminder with the same id bytes.
        ASSERT_TRUE(std::any_of(reminders.begin(), reminders.end(), [&](const Reminder& x) {
          return x.id() == r.id() && x == r;
        })) << where;
      }
    }
  }
}

}  // namespace
}  // namespace quorvel
