// Putting a reminder off from its notification ("In 1 hour", "Tomorrow"), and the snoozes that the
// settings store keeps for the planning.
#ifndef QUORVEL_SYNC_SNOOZE_H_
#define QUORVEL_SYNC_SNOOZE_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "planning/notification_plan.h"
#include "platform/host_services.h"
#include "platform/notification_center.h"

namespace quorvel {

// Settings key of the snoozes: a JSON array (as data) of objects with the members "snoozedUntil"
// (milliseconds since the Unix epoch) and "reminder" (the reminder's object, as in the stored
// plan, as the host sent it when the person chose). Settings without it have nothing snoozed.
inline constexpr const char* kSnoozesKey = "snoozed";
// Local time of day that "Tomorrow" puts a reminder at.
inline constexpr int kSnoozeTomorrowHour = 9;
inline constexpr std::int64_t kSnoozeHourMs = 3'600'000;

enum class SnoozeChoice { kOneHour, kTomorrow };

// The choice an action identifier stands for; none for every other identifier (the default
// action, a dismissal).
std::optional<SnoozeChoice> snoozeChoice(std::string_view actionIdentifier);

// When the notification is due again: an hour after `nowMs`, or 09:00 local time on the next
// calendar day (Clock::nextDayAtLocalTimeMs).
std::int64_t snoozedUntilMs(SnoozeChoice choice, std::int64_t nowMs, Clock& clock);

// The settings value of kSnoozesKey, and back. Decoding fails, with what was wrong and where, for
// anything but such an array; it takes the reminder objects as the stored plan does.
std::string encodeSnoozes(std::span<const Snooze> snoozes);
ErrorOr<std::vector<Snooze>> decodeSnoozes(std::string_view json);

// The stored snoozes: none when the key is absent or not data; a value that does not decode also
// counts as none, and is logged.
std::vector<Snooze> storedSnoozes(SettingsStore& settings, Logger& logger);
// Stores `snoozes`, or removes the key when there are none.
Status storeSnoozes(SettingsStore& settings, std::span<const Snooze> snoozes);

// What became of a snooze, for the log.
struct SnoozeOutcome {
  bool snoozed = false;  // the request was added again
  std::int64_t untilMs = 0;
  std::string problem;  // what failed or was left out; empty when all went well
};

// Puts the response's notification off: under the user's run lock (a lock that cannot be used at
// all does not stop it), adds its request again with the same identifier and content and a
// one-shot trigger for the new time; once the centre has taken it, removes the delivered
// notification and records the snooze under kSnoozesKey (replacing one for the same reminder),
// with the reminder as the stored plan lists it (a reminder the plan does not list is added
// again but not recorded: the next synchronize plans it by the usual rules). Opens nothing.
// `done` runs on the main thread once all is done. REQUIRES: main thread. `center` and the
// services must outlive the call's completions.
void snoozeNotification(const NotificationResponse& response, SnoozeChoice choice,
                        NotificationCenter& center, HostServices services,
                        std::function<void(SnoozeOutcome)> done);

}  // namespace quorvel

#endif  // QUORVEL_SYNC_SNOOZE_H_
