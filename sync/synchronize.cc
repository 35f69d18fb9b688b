// The "synchronize" operation: mirrors the host's reminders into scheduled notifications.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "app/notification_agent.h"
#include "planning/notification_plan.h"
#include "platform/completion_group.h"
#include "platform/paths.h"
#include "sync/notification_requests.h"

namespace quorvel {

namespace {

// State of one run, shared by the addition completions and the final step.
struct SynchronizeRun {
  struct Entry {
    // Additions outrank retained reminders, and a later addition outranks an earlier one with
    // the same id (the centre keeps the later request), whatever order the answers come in.
    std::int64_t rank;
    Reminder reminder;
  };

  std::mutex lock;  // guards `failed` and `plan`
  bool failed = false;
  std::unordered_map<std::string, Entry> plan;  // by id as the host spells it
};

}  // namespace

void NotificationAgent::synchronizeFile(const std::string& inputPath) {
  const std::string path = absolutePath(services_.files.currentDirectory(), inputPath);
  // Read whole on the main thread: the size bounds what decoding takes, and anything but a
  // regular file could block this thread so that the watchdog could not report.
  auto data = services_.files.readRegularFile(path, kMaxInputBytes);
  if (!data) {
    finish(kErrorPrefix + data.error().description);
    return;
  }
  auto reminders = decodeReminders(std::move(data).value());
  if (!reminders) {
    finish(kErrorPrefix + reminders.error().description);
    return;
  }
  synchronize(std::move(reminders).value());
}

void NotificationAgent::synchronize(std::vector<Reminder> reminders) {
  installBackgroundRefresh();

  std::vector<Reminder> previous;
  if (auto blob = defaults_.dataForKey(kPlanKey)) {
    // A stored plan that does not decode counts as no plan.
    if (auto decoded = decodeReminders(std::move(*blob))) previous = std::move(decoded).value();
  }

  auto input = std::make_shared<std::pair<std::vector<Reminder>, std::vector<Reminder>>>(
      std::move(reminders), std::move(previous));
  center_.getPendingNotificationRequests([this, input](std::vector<NotificationRequest> pending) {
    onPendingRequests(input->first, input->second, pending);
  });
}

std::int64_t NotificationAgent::nowMilliseconds() {
  return millisecondsSinceEpoch(services_.clock.secondsSinceEpoch());
}

void NotificationAgent::onPendingRequests(const std::vector<Reminder>& reminders,
                                          const std::vector<Reminder>& previous,
                                          const std::vector<NotificationRequest>& pending) {
  const std::vector<std::string> pendingIds = pendingReminderIds(pending);
  const std::int64_t now = nowMilliseconds();
  NotificationPlan plan = notificationPlan(reminders, previous, pendingIds, now, kScheduleLimit);

  center_.removePendingNotificationRequests(prefixedIdentifiers(plan.removePending));
  center_.removeDeliveredNotifications(prefixedIdentifiers(plan.removeDelivered));

  auto run = std::make_shared<SynchronizeRun>();
  // Kept apart from the run: the group's final task holds the run, so a run that held the group
  // would keep itself alive for ever when a centre drops an addition's completion unanswered.
  auto additions = std::make_shared<CompletionGroup>(services_.mainQueue);
  for (const Reminder& reminder : plan.retained) {
    run->plan.insert_or_assign(std::string(reminder.id()), SynchronizeRun::Entry{-1, reminder});
  }

  std::int64_t rank = 0;
  for (const Reminder& reminder : plan.schedule) {
    NotificationRequest request = notificationRequest(reminder, now);
    additions->enter();
    center_.addNotificationRequest(
        std::move(request), [run, additions, reminder, rank](std::optional<Error> error) {
          {
            std::lock_guard guard(run->lock);
            if (error) {
              run->failed = true;
            } else {
              auto [entry, inserted] = run->plan.try_emplace(std::string(reminder.id()),
                                                             SynchronizeRun::Entry{rank, reminder});
              if (!inserted && entry->second.rank < rank) {
                entry->second = SynchronizeRun::Entry{rank, reminder};
              }
            }
          }
          additions->leave();
        });
    ++rank;
  }

  additions->notify([this, run] {
    // Every addition has answered; the group's last leave happened after its lock release.
    std::vector<const SynchronizeRun::Entry*> entries;
    entries.reserve(run->plan.size());
    for (const auto& [id, entry] : run->plan) entries.push_back(&entry);
    // A stable order keeps the stored plan the same for the same outcome.
    std::sort(entries.begin(), entries.end(), [](const auto* a, const auto* b) {
      return a->rank != b->rank ? a->rank < b->rank : a->reminder.id() < b->reminder.id();
    });
    std::vector<Reminder> stored;
    stored.reserve(entries.size());
    for (const auto* entry : entries) stored.push_back(entry->reminder);
    defaults_.setData(kPlanKey, encodeReminders(stored));
    finish(run->failed ? kResultError : kResultOk);
  });
}

}  // namespace quorvel
