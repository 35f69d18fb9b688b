#include "sync/synchronize_operation.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/completion_group.h"
#include "base/time.h"
#include "model/text.h"
#include "planning/notification_plan.h"
#include "sync/notification_requests.h"
#include "sync/run_lock.h"
#include "sync/snooze.h"

namespace quorvel {

// What the addition completions of one run gather for the final step.
namespace {

// Ranks of the plan's entries that were not added in this run: additions rank 0 and up.
constexpr std::int64_t kRetainedRank = -1;
constexpr std::int64_t kUnclearedRank = -2;

}  // namespace

struct SynchronizeOperation::Additions {
  struct Entry {
    // Additions outrank retained reminders, and a later addition outranks an earlier one with
    // the same id (the centre keeps the later request), whatever order the answers come in.
    std::int64_t rank;
    Reminder reminder;
  };

  std::mutex lock;  // guards `added`, `failed`, `firstFailure` and `plan`
  // Why the delivered notifications could not be cleared; set before any addition.
  std::string clearingFailure;
  std::int64_t added = 0;
  std::int64_t failed = 0;
  std::string firstFailure;
  // By the NFC form of the id, so that two spellings of one id are one entry, as in the planning.
  std::unordered_map<std::string, Entry> plan;
  // The snoozes still in effect, stored with the plan; whether the settings held the key before.
  std::vector<Snooze> snoozes;
  bool snoozesStored = false;

  void keep(const Reminder& reminder, std::int64_t rank) {
    auto [entry, inserted] = plan.try_emplace(toNfc(reminder.id()), Entry{rank, reminder});
    if (!inserted && entry->second.rank < rank) entry->second = Entry{rank, reminder};
  }
};

SynchronizeOperation::SynchronizeOperation(NotificationCenter& center, HostServices services,
                                           BackgroundRefresh& refresh, Report report)
    : center_(center), services_(services), refresh_(refresh), report_(std::move(report)) {}

void SynchronizeOperation::run(const std::string& inputPath) {
  const ErrorOr<std::string> path = services_.files.absolutePath(inputPath);
  if (!path) {
    report_({SynchronizeOutcome::Result::kInputRefused,
             "cannot read " + inputPath + ": " + path.error().description,
             {}});
    return;
  }
  // Read whole on the main thread: the size bounds what decoding takes, and anything but a
  // regular file could block this thread so that the watchdog could not report.
  auto data = services_.files.readFile(path.value(), kMaxInputBytes);
  if (!data) {
    report_({SynchronizeOutcome::Result::kInputRefused, data.error().description, {}});
    return;
  }
  auto reminders = decodeReminders(std::move(data).value());
  if (!reminders) {
    report_({SynchronizeOutcome::Result::kInputRefused, reminders.error().description, {}});
    return;
  }
  synchronize(std::move(reminders).value());
}

void SynchronizeOperation::synchronize(std::vector<Reminder> reminders) {
  refresh_.install();
  auto input = std::make_shared<Input>(Input{std::move(reminders), {}, {}, false});
  // Held from reading the stored plan to storing the new one, so that runs of other processes
  // never interleave their changes to the centre and the plan.
  acquireRunLock(
      services_.runLock, services_.mainQueue,
      [this, input](ErrorOr<std::unique_ptr<FileLock>> lock) {
        if (!lock) {
          report_({SynchronizeOutcome::Result::kRunLockFailed, lock.error().description, {}});
          return;
        }
        runLock_ = std::move(lock).value();
        input->previous = readStoredPlan(services_.settings, services_.logger);
        input->snoozesStored = services_.settings.dataForKey(kSnoozesKey).has_value();
        if (input->snoozesStored) {
          input->snoozes =
              storedSnoozes(services_.settings, services_.logger,
                            millisecondsSinceEpoch(services_.clock.secondsSinceEpoch()));
        }
        center_.getPendingNotificationRequests(
            [this, input](ErrorOr<std::vector<NotificationRequest>> pending) {
              if (!pending) {
                reportCenterFailure("the pending notifications could not be listed",
                                    pending.error());
                return;
              }
              applyPlan(*input, pending.value());
            });
      });
}

std::vector<Reminder> readStoredPlan(SettingsStore& settings, Logger& logger) {
  std::optional<std::string> blob = settings.dataForKey(kPlanKey);
  if (!blob) return {};
  // A stored plan that does not decode counts as no plan.
  auto decoded = decodeReminders(std::move(*blob));
  if (!decoded) {
    logger.log(LogLevel::kError, "the stored plan does not decode and counts as none: " +
                                     decoded.error().description);
    return {};
  }
  return std::move(decoded).value();
}

namespace {

// The stored plan without the reminders whose pending request carries another category than the
// reminder category (added by an older agent, before it had one, and so without the actions it
// offers): planned as if never planned, each such request is withdrawn and, while still planned,
// added again with the category. That happens once: the request added again has it.
std::vector<Reminder> previousWithCurrentCategories(const std::vector<Reminder>& previous,
                                                    const std::vector<NotificationRequest>& pending,
                                                    Logger& logger) {
  const std::string_view prefix = kIdentifierPrefix;
  std::unordered_set<std::string> stale;
  for (const NotificationRequest& request : pending) {
    if (request.identifier.starts_with(prefix) &&
        request.content.categoryIdentifier != kReminderCategory) {
      stale.insert(toNfc(request.identifier.substr(prefix.size())));
    }
  }
  if (stale.empty()) return previous;
  std::vector<Reminder> kept;
  kept.reserve(previous.size());
  std::size_t again = 0;
  for (const Reminder& reminder : previous) {
    if (stale.contains(toNfc(reminder.id()))) {
      ++again;
    } else {
      kept.push_back(reminder);
    }
  }
  if (again > 0) {
    logger.log(LogLevel::kInfo, std::to_string(again) +
                                    " pending notification(s) without the reminder category (added "
                                    "by an older agent): withdrawn and added again with it, once");
  }
  return kept;
}

}  // namespace

void SynchronizeOperation::applyPlan(const Input& input,
                                     const std::vector<NotificationRequest>& pending) {
  const std::vector<Reminder>& previous = input.previous;
  const std::int64_t now = millisecondsSinceEpoch(services_.clock.secondsSinceEpoch());
  const NotificationPlan plan = notificationPlan(
      input.reminders, previousWithCurrentCategories(previous, pending, services_.logger),
      pendingReminderIds(pending), now, kScheduleLimit, input.snoozes);

  if (services_.logger.debugEnabled()) logPlan(plan);
  if (Status withdrawn =
          center_.removePendingNotificationRequests(prefixedIdentifiers(plan.removePending));
      !withdrawn) {
    reportCenterFailure("the pending notifications could not be withdrawn", withdrawn.error());
    return;
  }
  auto additions = std::make_shared<Additions>();
  additions->snoozesStored = input.snoozesStored;
  additions->snoozes = plan.snoozed;
  // A snoozed reminder is due at the time the person chose.
  std::unordered_map<std::string, std::int64_t> snoozedUntil;
  for (const Snooze& snooze : plan.snoozed) {
    snoozedUntil[toNfc(snooze.reminder.id())] = snooze.untilMs;
  }
  counts_.kept = static_cast<std::int64_t>(plan.retained.size());
  counts_.withdrawn = static_cast<std::int64_t>(plan.removePending.size());
  if (Status cleared =
          center_.removeDeliveredNotifications(prefixedIdentifiers(plan.removeDelivered));
      cleared) {
    counts_.cleared = static_cast<std::int64_t>(plan.removeDelivered.size());
  } else {
    additions->clearingFailure =
        std::to_string(plan.removeDelivered.size()) +
        " delivered notifications could not be cleared: " + cleared.error().description;
    // Still in the centre: they stay in the plan, so that the next run clears them.
    std::unordered_set<std::string> uncleared;
    for (const std::string& id : plan.removeDelivered) uncleared.insert(toNfc(id));
    for (const Reminder& reminder : previous) {
      if (uncleared.contains(toNfc(reminder.id()))) additions->keep(reminder, kUnclearedRank);
    }
  }

  for (const Reminder& reminder : plan.retained) additions->keep(reminder, kRetainedRank);
  // Kept apart from the additions: the group's final task holds them, so additions that held the
  // group would keep themselves alive for ever when a centre drops a completion unanswered.
  auto group = std::make_shared<CompletionGroup>(
      [this](std::function<void()> task) { services_.mainQueue.post(std::move(task)); });
  std::int64_t rank = 0;
  for (const Reminder& reminder : plan.schedule) {
    group->enter();
    std::optional<std::int64_t> dueAt;
    if (!snoozedUntil.empty()) {
      if (auto snoozed = snoozedUntil.find(toNfc(reminder.id())); snoozed != snoozedUntil.end()) {
        dueAt = snoozed->second;
      }
    }
    center_.addNotificationRequest(notificationRequest(reminder, now, dueAt),
                                   [additions, group, reminder, rank](std::optional<Error> error) {
                                     {
                                       std::lock_guard guard(additions->lock);
                                       if (error) {
                                         if (additions->failed++ == 0) {
                                           additions->firstFailure = error->description;
                                         }
                                       } else {
                                         ++additions->added;
                                         additions->keep(reminder, rank);
                                       }
                                     }
                                     group->leave();
                                   });
    ++rank;
  }
  // Every addition has answered when this runs; the group's last leave came after its lock release.
  group->notify([this, additions] { storePlan(*additions); });
}

void SynchronizeOperation::logPlan(const NotificationPlan& plan) {
  // Ids only: titles and descriptions are the user's business data.
  auto ids = [](const auto& items, auto id) {
    std::string text;
    for (const auto& item : items) {
      if (!text.empty()) text += ", ";
      text += id(item);
    }
    return text.empty() ? std::string("none") : text;
  };
  auto same = [](const std::string& id) { return id; };
  auto reminderId = [](const Reminder& reminder) { return reminder.id(); };
  services_.logger.log(LogLevel::kDebug, "plan: withdraw " + ids(plan.removePending, same) +
                                             "; clear " + ids(plan.removeDelivered, same) +
                                             "; keep " + ids(plan.retained, reminderId) + "; add " +
                                             ids(plan.schedule, reminderId));
}

void SynchronizeOperation::storePlan(const Additions& additions) {
  // By id (the scalar values of its NFC form): the same reminders give the same bytes whether
  // they were kept or added, so a run that changes nothing stores what is already stored.
  std::vector<std::pair<const std::string*, const Reminder*>> entries;
  entries.reserve(additions.plan.size());
  for (const auto& [id, entry] : additions.plan) entries.emplace_back(&id, &entry.reminder);
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return *a.first < *b.first; });
  std::vector<Reminder> stored;
  stored.reserve(entries.size());
  for (const auto& entry : entries) stored.push_back(*entry.second);
  Status saved = services_.settings.setData(kPlanKey, encodeReminders(stored));
  // Those that ended leave the store; settings that never had any keep none. A snooze's request
  // is in the centre when it was kept pending or added now; one that the limit left out (or whose
  // addition failed) was not shown, and waits for a later run.
  if (saved && (additions.snoozesStored || !additions.snoozes.empty())) {
    std::vector<Snooze> snoozes = additions.snoozes;
    for (Snooze& snooze : snoozes) {
      auto entry = additions.plan.find(toNfc(snooze.reminder.id()));
      snooze.added = entry != additions.plan.end() && entry->second.rank >= kRetainedRank;
    }
    saved = storeSnoozes(services_.settings, snoozes);
  }
  runLock_.reset();
  counts_.failed = additions.failed;
  counts_.added = additions.added;
  if (!saved) {
    // Without the plan the next run would add again what was delivered: the host must know.
    report_({SynchronizeOutcome::Result::kPlanNotStored,
             "the plan could not be stored: " + saved.error().description, counts_});
    return;
  }
  if (additions.failed > 0 || !additions.clearingFailure.empty()) {
    std::string what = additions.clearingFailure;
    if (additions.failed > 0) {
      if (!what.empty()) what += "; ";
      what += std::to_string(additions.failed) + " of " +
              std::to_string(additions.failed + counts_.added) +
              " additions failed, the first with: " + additions.firstFailure;
    }
    report_({SynchronizeOutcome::Result::kPartlyApplied, std::move(what), counts_});
    return;
  }
  report_({SynchronizeOutcome::Result::kSynchronized, {}, counts_});
}

void SynchronizeOperation::reportCenterFailure(std::string what, const Error& why) {
  services_.mainQueue.post([this, what = std::move(what) + ": " + why.description] {
    runLock_.reset();
    report_({SynchronizeOutcome::Result::kCenterFailed, what, {}});
  });
}

}  // namespace quorvel
