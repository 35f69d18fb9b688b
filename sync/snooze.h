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
// (milliseconds since the Unix epoch), "reminder" (the reminder's object, as in the stored plan),
// "added" (Snooze::added; true when absent) and "response" (Snooze::response; absent when empty).
// Settings without it have nothing snoozed.
inline constexpr const char* kSnoozesKey = "snoozed";
// Local time of day that "Tomorrow" puts a reminder at.
inline constexpr int kSnoozeTomorrowHour = 9;
inline constexpr std::int64_t kSnoozeHourMs = 3'600'000;
// How far ahead of now a snooze of this agent can lie: "Tomorrow" is at most a day and a few hours
// away (a change of daylight-saving time overnight). One further ahead was not made here (a
// corrupt or planted value) and counts as none, so that it cannot hold a request pending for
// ever.
inline constexpr std::int64_t kSnoozeReachMs = 3 * 24 * kSnoozeHourMs;

enum class SnoozeChoice { kOneHour, kTomorrow };

// The choice an action identifier stands for; none for every other identifier (the default
// action, a dismissal).
std::optional<SnoozeChoice> snoozeChoice(std::string_view actionIdentifier);

// When the notification is due again: an hour after `nowMs`, or 09:00 local time on the next
// calendar day (Clock::nextDayAtLocalTimeMs).
std::int64_t snoozedUntilMs(SnoozeChoice choice, std::int64_t nowMs, Clock& clock);

// What tells one response from every other: its notification (identifier and delivery time) and
// the action chosen. A response that the centre hands out again has the same key.
std::string responseKey(const NotificationResponse& response);

// The settings value of kSnoozesKey, and back. Decoding fails, with what was wrong, only for a
// value that is not a JSON array; each element that is not a snooze is left out, and what was
// wrong with it (with its index) is in `problems`. Reminder objects are taken as the stored plan
// takes them.
struct DecodedSnoozes {
  std::vector<Snooze> snoozes;
  std::vector<std::string> problems;
};
std::string encodeSnoozes(std::span<const Snooze> snoozes);
ErrorOr<DecodedSnoozes> decodeSnoozes(std::string_view json);

// The stored snoozes as the planning takes them at `nowMs`: none when the key is absent or not
// data, or its value not an array; the elements that do not decode, and snoozes more than
// kSnoozeReachMs after `nowMs`, are left out. Each of those is logged.
std::vector<Snooze> storedSnoozes(SettingsStore& settings, Logger& logger, std::int64_t nowMs);
// Stores `snoozes`, or removes the key when there are none.
Status storeSnoozes(SettingsStore& settings, std::span<const Snooze> snoozes);

// What became of a snooze response.
struct SnoozeOutcome {
  // What the response asks for is durable, or there is nothing to do for it: the caller completes
  // it (the centre lets go of it). False: it must stay with the centre, which hands it to a later
  // run (the caller does not complete it).
  bool settled = false;
  bool snoozed = false;      // the request is in the centre for the snoozed time
  bool earlierRun = false;   // an earlier run had recorded this response's snooze already
  std::int64_t untilMs = 0;  // when `snoozed`
  std::string problem;       // what failed or was left out; empty when all went well
};

// Puts the response's notification off, once however often the response is handed over, under
// the user's run lock (a lock that cannot be used at all does not stop it):
// 1. When the stored snoozes hold one made by this response (responseKey) that is in the centre
//    already, it is settled. When they hold one made by it that is not, step 3 goes on with it.
// 2. Otherwise the reminder is the one that the stored plan lists with the notification's id
//    (what the host now plans: its current title, text and link; none when the host dropped it:
//    nothing is snoozed, settled). Its snooze, for the chosen time and not yet added, is recorded
//    under kSnoozesKey, replacing one for the same reminder.
// 3. The reminder's request is added with a one-shot trigger for the snoozed time; once the centre
//    has taken it, the delivered notification is removed and the snooze is recorded as added.
// Unsettled when the snooze cannot be recorded or the centre refuses the request: the response
// is then left to a later run, which takes it up where this one stopped. Opens nothing. `done`
// runs on the main thread once all is done, with the lock released. REQUIRES: main thread.
// `center` and the services must outlive the call's completions.
void snoozeNotification(const NotificationResponse& response, SnoozeChoice choice,
                        NotificationCenter& center, HostServices services,
                        std::function<void(SnoozeOutcome)> done);

}  // namespace quorvel

#endif  // QUORVEL_SYNC_SNOOZE_H_
