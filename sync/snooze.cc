#include "sync/snooze.h"

#include <simdjson.h>

#include <memory>
#include <utility>

#include "base/json_fault.h"
#include "base/json_text.h"
#include "base/time.h"
#include "model/text.h"
#include "sync/notification_requests.h"
#include "sync/run_lock.h"
#include "sync/synchronize_operation.h"

namespace quorvel {

namespace {

constexpr const char* kSnoozesErrorDomain = "QuorvelSnoozes";

Error malformed(std::string description) {
  return Error{kSnoozesErrorDomain, 1, std::move(description)};
}

// The reminder with this id (under textEqual) in `plan`; the last one when it is listed twice.
std::optional<Reminder> planned(const std::vector<Reminder>& plan, std::string_view id) {
  std::optional<Reminder> found;
  for (const Reminder& reminder : plan) {
    if (textEqual(reminder.id(), id)) found = reminder;
  }
  return found;
}

}  // namespace

std::optional<SnoozeChoice> snoozeChoice(std::string_view actionIdentifier) {
  if (actionIdentifier == kSnoozeHourAction) return SnoozeChoice::kOneHour;
  if (actionIdentifier == kSnoozeTomorrowAction) return SnoozeChoice::kTomorrow;
  return std::nullopt;
}

std::int64_t snoozedUntilMs(SnoozeChoice choice, std::int64_t nowMs, Clock& clock) {
  if (choice == SnoozeChoice::kTomorrow) {
    return clock.nextDayAtLocalTimeMs(nowMs, kSnoozeTomorrowHour, 0);
  }
  std::int64_t until;
  return __builtin_add_overflow(nowMs, kSnoozeHourMs, &until) ? nowMs : until;
}

std::string encodeSnoozes(std::span<const Snooze> snoozes) {
  std::string out = "[";
  for (const Snooze& snooze : snoozes) {
    if (out.size() > 1) out += ',';
    out += "{\"snoozedUntil\":";
    appendJsonInteger(out, snooze.untilMs);
    // The reminder's object as the stored plan writes it: its one-element array, unwrapped.
    const std::string reminder = encodeReminders(std::span<const Reminder>(&snooze.reminder, 1));
    out += ",\"reminder\":";
    out.append(reminder, 1, reminder.size() - 2);
    out += '}';
  }
  out += ']';
  return out;
}

ErrorOr<std::vector<Snooze>> decodeSnoozes(std::string_view json) {
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  if (auto failure = parser.parse(json.data(), json.size()).get(root)) {
    return malformed(std::string("not JSON: ") + std::string(describeJsonError(failure)));
  }
  simdjson::dom::array items;
  if (root.get_array().get(items)) return malformed("not a JSON array");
  std::vector<Snooze> snoozes;
  std::size_t index = 0;
  for (simdjson::dom::element item : items) {
    const std::string where = "element " + std::to_string(index++) + ": ";
    std::int64_t until = 0;
    if (item["snoozedUntil"].get_int64().get(until)) {
      return malformed(where + "\"snoozedUntil\" is missing or not an integer");
    }
    simdjson::dom::object reminder;
    if (item["reminder"].get_object().get(reminder)) {
      return malformed(where + "\"reminder\" is missing or not an object");
    }
    ErrorOr<std::vector<Reminder>> decoded =
        decodeReminders("[" + simdjson::minify(reminder) + "]");
    if (!decoded) return malformed(where + "\"reminder\": " + decoded.error().description);
    snoozes.push_back(Snooze{std::move(decoded).value().front(), until});
  }
  return snoozes;
}

std::vector<Snooze> storedSnoozes(SettingsStore& settings, Logger& logger) {
  std::optional<std::string> blob = settings.dataForKey(kSnoozesKey);
  if (!blob) return {};
  ErrorOr<std::vector<Snooze>> decoded = decodeSnoozes(*blob);
  if (!decoded) {
    logger.log(LogLevel::kError,
               std::string("the stored snoozes (\"") + kSnoozesKey +
                   "\") do not decode and count as none: " + decoded.error().description);
    return {};
  }
  return std::move(decoded).value();
}

Status storeSnoozes(SettingsStore& settings, std::span<const Snooze> snoozes) {
  if (snoozes.empty()) return settings.removeObject(kSnoozesKey);
  return settings.setData(kSnoozesKey, encodeSnoozes(snoozes));
}

void snoozeNotification(const NotificationResponse& response, SnoozeChoice choice,
                        NotificationCenter& center, HostServices services,
                        std::function<void(SnoozeOutcome)> done) {
  // Under the run lock: a synchronize of another process reads the snoozes and the centre before
  // this one changes them, or after.
  acquireRunLock(
      services.runLock, services.mainQueue,
      [request = response.notification.request, choice, &center, services,
       done = std::move(done)](ErrorOr<std::unique_ptr<FileLock>> lock) mutable {
        std::shared_ptr<FileLock> held;
        if (lock) {
          held = std::move(lock).value();
        } else {
          services.logger.log(LogLevel::kError, "the snooze goes on without the run lock: " +
                                                    lock.error().description);
        }
        const std::int64_t now = millisecondsSinceEpoch(services.clock.secondsSinceEpoch());
        const std::int64_t until = snoozedUntilMs(choice, now, services.clock);
        request.trigger = TimeIntervalTrigger{triggerInterval(until, now), false};
        const std::string identifier = request.identifier;
        center.addNotificationRequest(std::move(request), [&center, services, identifier, until,
                                                           held, done = std::move(done)](
                                                              std::optional<Error> error) mutable {
          services.mainQueue.post([&center, services, identifier, until, held,
                                   error = std::move(error), done = std::move(done)] {
            SnoozeOutcome outcome{!error, until, {}};
            if (error) {
              outcome.problem = "the request could not be added again: " + error->description;
              return done(std::move(outcome));
            }
            if (Status removed = center.removeDeliveredNotifications({identifier}); !removed) {
              outcome.problem =
                  "the shown notification could not be removed: " + removed.error().description;
            }
            std::string_view id = identifier;
            if (id.starts_with(kIdentifierPrefix)) {
              id.remove_prefix(std::string_view(kIdentifierPrefix).size());
            }
            std::optional<Reminder> reminder =
                planned(readStoredPlan(services.settings, services.logger), id);
            if (!reminder) {
              if (!outcome.problem.empty()) outcome.problem += "; ";
              outcome.problem += "the stored plan does not list it, so the snooze is not recorded";
              return done(std::move(outcome));
            }
            std::vector<Snooze> snoozes = storedSnoozes(services.settings, services.logger);
            std::erase_if(snoozes, [&](const Snooze& s) { return textEqual(s.reminder.id(), id); });
            snoozes.push_back(Snooze{*std::move(reminder), until});
            if (Status stored = storeSnoozes(services.settings, snoozes); !stored) {
              if (!outcome.problem.empty()) outcome.problem += "; ";
              outcome.problem += "the snooze could not be recorded: " + stored.error().description;
            }
            done(std::move(outcome));
          });
        });
      });
}

}  // namespace quorvel
