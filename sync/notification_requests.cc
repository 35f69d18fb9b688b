#include "sync/notification_requests.h"

#include <limits>

#include "base/json_text.h"

namespace quorvel {

NotificationCategory reminderCategory() {
  return NotificationCategory{
      kReminderCategory, {{kSnoozeHourAction, "In 1 hour"}, {kSnoozeTomorrowAction, "Tomorrow"}}};
}

std::string threadIdentifier(const Reminder& reminder) {
  std::string out = kIdentifierPrefix;
  appendJsonInteger(out, reminder.businessId());
  out += '.';
  appendJsonInteger(out, reminder.financialYearId());
  return out;
}

double triggerInterval(std::int64_t scheduledAtMs, std::int64_t nowMs) {
  std::int64_t difference;
  if (__builtin_sub_overflow(scheduledAtMs, nowMs, &difference)) {
    // Only a time far in the future can overflow here with a clock that reads the present;
    // a negative overflow is below the 1-second floor anyway.
    return scheduledAtMs > nowMs
               ? static_cast<double>(std::numeric_limits<std::int64_t>::max()) / 1000.0
               : 1.0;
  }
  const double seconds = static_cast<double>(difference) / 1000.0;
  return seconds > 1.0 ? seconds : 1.0;
}

NotificationRequest notificationRequest(const Reminder& reminder, std::int64_t nowMs,
                                        std::optional<std::int64_t> dueAtMs) {
  NotificationRequest request;
  request.content.title = std::string(reminder.title());
  request.content.body = std::string(reminder.description());
  request.content.sound = true;
  request.content.threadIdentifier = threadIdentifier(reminder);
  request.content.userInfo.emplace(kDeepLinkKey, reminder.link());
  request.content.categoryIdentifier = kReminderCategory;
  request.trigger =
      TimeIntervalTrigger{triggerInterval(dueAtMs.value_or(reminder.scheduledAt()), nowMs), false};
  request.identifier = kIdentifierPrefix + std::string(reminder.id());
  return request;
}

std::vector<std::string> pendingReminderIds(const std::vector<NotificationRequest>& pending) {
  static constexpr std::string_view kPrefix = kIdentifierPrefix;
  std::vector<std::string> ids;
  ids.reserve(pending.size());
  for (const auto& request : pending) {
    std::string_view identifier = request.identifier;
    if (identifier.starts_with(kPrefix)) identifier.remove_prefix(kPrefix.size());
    ids.emplace_back(identifier);
  }
  return ids;
}

std::vector<std::string> prefixedIdentifiers(const std::vector<std::string>& ids) {
  std::vector<std::string> identifiers;
  identifiers.reserve(ids.size());
  for (const auto& id : ids) identifiers.push_back(kIdentifierPrefix + id);
  return identifiers;
}

}  // namespace quorvel
