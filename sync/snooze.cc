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

// The snooze of the reminder with this id (under textEqual); null when there is none.
Snooze* snoozeOf(std::vector<Snooze>& snoozes, std::string_view id) {
  for (Snooze& snooze : snoozes) {
    if (textEqual(snooze.reminder.id(), id)) return &snooze;
  }
  return nullptr;
}

// `snooze` in place of the stored one for its reminder (every one with its id), or added.
Status recordSnooze(SettingsStore& settings, Logger& logger, std::int64_t nowMs,
                    const Snooze& snooze) {
  std::vector<Snooze> snoozes = storedSnoozes(settings, logger, nowMs);
  std::erase_if(snoozes,
                [&](const Snooze& s) { return textEqual(s.reminder.id(), snooze.reminder.id()); });
  snoozes.push_back(snooze);
  return storeSnoozes(settings, snoozes);
}

// One snooze response on its way: what it has reached, and the run lock while it is held.
struct SnoozeRun {
  NotificationCenter& center;
  HostServices services;
  std::function<void(SnoozeOutcome)> done;
  std::unique_ptr<FileLock> lock;
  SnoozeOutcome outcome;

  void note(std::string problem) {
    if (!outcome.problem.empty()) outcome.problem += "; ";
    outcome.problem += problem;
  }
  // Releases the lock before `done` runs, so that what `done` starts can take it.
  void finish() {
    lock.reset();
    done(std::move(outcome));
  }
};

void addSnoozed(std::shared_ptr<SnoozeRun> run, Snooze snooze, std::int64_t nowMs) {
  const std::string identifier = kIdentifierPrefix + std::string(snooze.reminder.id());
  NotificationRequest request = notificationRequest(snooze.reminder, nowMs, snooze.untilMs);
  run->outcome.untilMs = snooze.untilMs;
  run->center.addNotificationRequest(std::move(request), [run, snooze = std::move(snooze),
                                                          identifier](
                                                             std::optional<Error> error) mutable {
    run->services.mainQueue.post([run, snooze = std::move(snooze), identifier,
                                  error = std::move(error)]() mutable {
      if (error) {
        // Recorded, not added: the response stays for a later run (or the next synchronize adds
        // the request at the snoozed time).
        run->note("the request could not be added again: " + error->description);
        return run->finish();
      }
      run->outcome.snoozed = true;
      if (Status removed = run->center.removeDeliveredNotifications({identifier}); !removed) {
        run->note("the shown notification could not be removed: " + removed.error().description);
      }
      snooze.added = true;
      const std::int64_t now = millisecondsSinceEpoch(run->services.clock.secondsSinceEpoch());
      if (Status stored = recordSnooze(run->services.settings, run->services.logger, now, snooze);
          !stored) {
        run->note("the snooze could not be recorded as added: " + stored.error().description);
        return run->finish();
      }
      run->outcome.settled = true;
      run->finish();
    });
  });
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

std::string responseKey(const NotificationResponse& response) {
  return response.notification.request.identifier + '@' +
         std::to_string(response.notification.deliveredAtMs) + '/' + response.actionIdentifier;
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
    out += ",\"added\":";
    out += snooze.added ? "true" : "false";
    if (!snooze.response.empty()) {
      out += ",\"response\":";
      appendJsonString(out, snooze.response);
    }
    out += '}';
  }
  out += ']';
  return out;
}

ErrorOr<DecodedSnoozes> decodeSnoozes(std::string_view json) {
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  if (auto failure = parser.parse(json.data(), json.size()).get(root)) {
    return malformed(std::string("not JSON: ") + std::string(describeJsonError(failure)));
  }
  simdjson::dom::array items;
  if (root.get_array().get(items)) return malformed("not a JSON array");
  DecodedSnoozes decoded;
  std::size_t index = 0;
  for (simdjson::dom::element item : items) {
    const std::string where = "element " + std::to_string(index++) + ": ";
    std::int64_t until = 0;
    if (item["snoozedUntil"].get_int64().get(until)) {
      decoded.problems.push_back(where + "\"snoozedUntil\" is missing or not an integer");
      continue;
    }
    simdjson::dom::object reminder;
    if (item["reminder"].get_object().get(reminder)) {
      decoded.problems.push_back(where + "\"reminder\" is missing or not an object");
      continue;
    }
    ErrorOr<std::vector<Reminder>> reminders =
        decodeReminders("[" + simdjson::minify(reminder) + "]");
    if (!reminders) {
      decoded.problems.push_back(where + "\"reminder\": " + reminders.error().description);
      continue;
    }
    bool added = true;
    simdjson::dom::element member;
    if (!item["added"].get(member) && member.get_bool().get(added)) {
      decoded.problems.push_back(where + "\"added\" is not true or false");
      continue;
    }
    std::string_view response;
    if (!item["response"].get(member) && member.get_string().get(response)) {
      decoded.problems.push_back(where + "\"response\" is not a string");
      continue;
    }
    decoded.snoozes.push_back(
        Snooze{std::move(reminders).value().front(), until, added, std::string(response)});
  }
  return decoded;
}

std::vector<Snooze> storedSnoozes(SettingsStore& settings, Logger& logger, std::int64_t nowMs) {
  std::optional<std::string> blob = settings.dataForKey(kSnoozesKey);
  if (!blob) return {};
  const std::string what = std::string("the stored snoozes (\"") + kSnoozesKey + "\")";
  ErrorOr<DecodedSnoozes> decoded = decodeSnoozes(*blob);
  if (!decoded) {
    logger.log(LogLevel::kError,
               what + " do not decode and count as none: " + decoded.error().description);
    return {};
  }
  for (const std::string& problem : decoded.value().problems) {
    logger.log(LogLevel::kError, what + ": " + problem + "; that snooze counts as none");
  }
  std::vector<Snooze> snoozes = std::move(decoded).value().snoozes;
  std::int64_t reach;
  if (__builtin_add_overflow(nowMs, kSnoozeReachMs, &reach)) return snoozes;
  std::erase_if(snoozes, [&](const Snooze& snooze) {
    if (snooze.untilMs <= reach) return false;
    logger.log(LogLevel::kError,
               what + ": the snooze of " + std::string(snooze.reminder.id()) + " until " +
                   std::to_string(snooze.untilMs) +
                   " lies further ahead than this agent snoozes and counts as none");
    return true;
  });
  return snoozes;
}

Status storeSnoozes(SettingsStore& settings, std::span<const Snooze> snoozes) {
  if (snoozes.empty()) return settings.removeObject(kSnoozesKey);
  return settings.setData(kSnoozesKey, encodeSnoozes(snoozes));
}

void snoozeNotification(const NotificationResponse& response, SnoozeChoice choice,
                        NotificationCenter& center, HostServices services,
                        std::function<void(SnoozeOutcome)> done) {
  auto run = std::make_shared<SnoozeRun>(SnoozeRun{center, services, std::move(done), {}, {}});
  // Under the run lock: a synchronize or a clear of this or another process reads and changes the
  // plan, the snoozes and the centre before this one does, or after.
  acquireRunLock(
      services.runLock, services.mainQueue,
      [run, identifier = response.notification.request.identifier, key = responseKey(response),
       choice](ErrorOr<std::unique_ptr<FileLock>> lock) {
        HostServices& host = run->services;
        if (lock) {
          run->lock = std::move(lock).value();
        } else {
          host.logger.log(LogLevel::kError,
                          "the snooze goes on without the run lock: " + lock.error().description);
        }
        std::string_view id = identifier;
        if (!id.starts_with(kIdentifierPrefix)) {
          run->outcome.settled = true;
          run->note("not a notification of the agent's: nothing is snoozed");
          return run->finish();
        }
        id.remove_prefix(std::string_view(kIdentifierPrefix).size());
        const std::int64_t now = millisecondsSinceEpoch(host.clock.secondsSinceEpoch());
        std::vector<Snooze> snoozes = storedSnoozes(host.settings, host.logger, now);
        if (Snooze* earlier = snoozeOf(snoozes, id);
            earlier != nullptr && earlier->response == key) {
          // Handed over again after a run that recorded it ended before letting go of it.
          run->outcome.earlierRun = true;
          run->outcome.untilMs = earlier->untilMs;
          if (earlier->added) {
            // The shown notification may still be there; once the snoozed time has passed, the
            // one shown is the snoozed one, and stays.
            if (earlier->untilMs > now) {
              if (Status removed = run->center.removeDeliveredNotifications({identifier});
                  !removed) {
                run->note("the shown notification could not be removed: " +
                          removed.error().description);
              }
            }
            run->outcome.snoozed = true;
            run->outcome.settled = true;
            return run->finish();
          }
          return addSnoozed(run, *earlier, now);
        }
        std::optional<Reminder> reminder = planned(readStoredPlan(host.settings, host.logger), id);
        if (!reminder) {
          run->outcome.settled = true;
          run->note("the host no longer plans it, so nothing is snoozed");
          return run->finish();
        }
        Snooze snooze{*std::move(reminder), snoozedUntilMs(choice, now, host.clock), false, key};
        if (Status stored = recordSnooze(host.settings, host.logger, now, snooze); !stored) {
          run->note("the snooze could not be recorded: " + stored.error().description);
          return run->finish();
        }
        addSnoozed(run, std::move(snooze), now);
      });
}

}  // namespace quorvel
