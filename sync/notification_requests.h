// Building the notification requests of a synchronize run.
#ifndef QUORVEL_SYNC_NOTIFICATION_REQUESTS_H_
#define QUORVEL_SYNC_NOTIFICATION_REQUESTS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/reminder.h"
#include "platform/notification_center.h"

namespace quorvel {

// Prefix of every notification request identifier the agent adds: "quorvel." + the reminder's id.
inline constexpr const char* kIdentifierPrefix = "quorvel.";
// The user-info key that carries a notification's deep link.
inline constexpr const char* kDeepLinkKey = "deepLink";

// The category of every reminder's notification, and the actions it offers beside opening it.
inline constexpr const char* kReminderCategory = "quorvel.reminder";
inline constexpr const char* kSnoozeHourAction = "snooze-1h";
inline constexpr const char* kSnoozeTomorrowAction = "snooze-tomorrow";

// The reminder category: "In 1 hour" (kSnoozeHourAction), then "Tomorrow"
// (kSnoozeTomorrowAction). The agent registers it before it adds any request.
NotificationCategory reminderCategory();

// "quorvel." + businessId + "." + financialYearId, in signed decimal.
std::string threadIdentifier(const Reminder& reminder);

// Seconds from `nowMs` to the reminder's time, at least 1.0. The difference is taken in whole
// milliseconds without overflow for any 64-bit values, then divided in floating point.
double triggerInterval(std::int64_t scheduledAtMs, std::int64_t nowMs);

// The request that stands for `reminder`: identifier "quorvel." + id, title, description as
// body, default sound, thread identifier, the deep link as user info, the reminder category, a
// one-shot trigger for the reminder's time, or for `dueAtMs` when given (a snoozed reminder).
NotificationRequest notificationRequest(const Reminder& reminder, std::int64_t nowMs,
                                        std::optional<std::int64_t> dueAtMs = std::nullopt);

// The identifiers of pending requests as reminder ids: a leading "quorvel." is removed, any
// other identifier stays whole.
std::vector<std::string> pendingReminderIds(const std::vector<NotificationRequest>& pending);

// "quorvel." + id for each id.
std::vector<std::string> prefixedIdentifiers(const std::vector<std::string>& ids);

}  // namespace quorvel

#endif  // QUORVEL_SYNC_NOTIFICATION_REQUESTS_H_
