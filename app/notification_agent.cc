#include "app/notification_agent.h"

#include <string>
#include <utility>

#include "refresh/launcher.h"
#include "sync/notification_requests.h"
#include "sync/notification_responses.h"
#include "sync/run_lock.h"
#include "sync/snooze.h"

namespace quorvel {

NotificationAgent::NotificationAgent(NotificationCenter& center, HostServices services,
                                     BackgroundRefresh& refresh, std::vector<std::string> arguments)
    : center_(center),
      defaults_(services.settings),
      arguments_(std::move(arguments)),
      services_(services),
      refresh_(refresh),
      synchronize_(center, services, refresh,
                   [this](SynchronizeOutcome outcome) { reportSynchronized(outcome); }) {}

double NotificationAgent::timeLimitSeconds(const std::vector<std::string>& arguments) {
  if (arguments.size() < 4) return kIdleExitSeconds;
  return arguments[1] == "request" ? kRequestTimeoutSeconds : kOperationTimeoutSeconds;
}

ErrorOr<std::optional<std::string>> NotificationAgent::outputPath(
    const std::vector<std::string>& arguments, FileSystem& files) {
  if (arguments.size() < 4) return std::optional<std::string>();
  // A relative path without a working folder would land anywhere: nothing is written.
  ErrorOr<std::string> path = files.absolutePath(arguments[3]);
  if (!path) return path.error();
  return std::optional(std::move(path).value());
}

void NotificationAgent::applicationDidFinishLaunching() {
  startedAt_ = services_.clock.secondsSinceEpoch();
  center_.setDelegate(this);
  // Before any request is added, in every mode: a snooze in response-wait mode adds one too.
  center_.setNotificationCategories({reminderCategory()});

  const double limit = timeLimitSeconds(arguments_);
  if (arguments_.size() < 4) {
    services_.logger.log(LogLevel::kDebug, "started without an operation: waiting for a response");
    // Runs before the end that falls due with it: it says what the end leaves undone.
    services_.mainQueue.postDelayed(limit, [this] { reachLimit(); });
    services_.mainQueue.terminateAfter(limit);
    return;
  }

  if (ErrorOr<std::optional<std::string>> output = outputPath(arguments_, services_.files)) {
    output_ = std::move(output).value();
  } else {
    services_.logger.log(LogLevel::kError, "no result file (output path \"" + arguments_[3] +
                                               "\"): " + output.error().description);
  }

  if (arguments_.size() >= 5 && refresh_.validLauncher(arguments_[4])) {
    if (Status recorded = defaults_.setString(kLauncherSettingsKey, arguments_[4]); !recorded) {
      services_.logger.log(LogLevel::kError,
                           "the launcher could not be recorded: " + recorded.error().description);
    }
  }

  services_.mainQueue.postDelayed(limit, [this] { reachLimit(); });

  const std::string& operation = arguments_[1];
  if (operation == "status") {
    status();
  } else if (operation == "request") {
    requestAuthorization();
  } else if (operation == "clear") {
    clear();
  } else if (operation == "synchronize") {
    synchronize_.run(arguments_[2]);
  } else {
    finish(kResultUnknownOperation);
  }
}

void NotificationAgent::finish(std::string message, std::string detail) {
  services_.mainQueue.post([this, message = std::move(message), detail = std::move(detail)] {
    if (reported_) return;
    report(message, detail);
    // The snoozes that came during the operation go now, behind it; the run ends once they
    // are done with.
    for (auto& snooze : std::exchange(snoozesAfterReport_, {})) snooze();
    if (outstanding_.load() == 0) services_.mainQueue.terminate();
  });
}

void NotificationAgent::report(const std::string& message, const std::string& detail) {
  if (reported_) return;
  reported_ = true;
  logRun(message, detail);
  if (output_) {
    // The host finds no new result; the log says why.
    if (Status written = services_.files.writeFileAtomically(
            *output_, message, WriteDurability::kReplace, FileAccess::kKeepExisting);
        !written) {
      services_.logger.log(LogLevel::kError,
                           "cannot write the result file: " + written.error().description);
    }
  }
}

void NotificationAgent::reachLimit() {
  if (arguments_.size() >= 4) report(kResultTimedOut, {});
  if (const int left = outstanding_.load(); left > 0) {
    // Not completed: the centre keeps them for a later run.
    services_.logger.log(LogLevel::kError, std::to_string(left) +
                                               " snooze response(s) not yet done at the run's "
                                               "time limit are left to a later run");
  }
  services_.mainQueue.terminate();
}

void NotificationAgent::logRun(const std::string& message, const std::string& detail) {
  const double seconds = services_.clock.secondsSinceEpoch() - startedAt_;
  // A clock set back during the run reads as no time at all.
  const long long milliseconds = seconds > 0 ? static_cast<long long>(seconds * 1000 + 0.5) : 0;
  std::string line = arguments_[1] + ": " + message;
  if (!detail.empty()) line += " (" + detail + ")";
  line += " in " + std::to_string(milliseconds) + " ms";
  services_.logger.log(message.starts_with(kResultError) ? LogLevel::kError : LogLevel::kInfo,
                       line);
}

void NotificationAgent::reportSynchronized(const SynchronizeOutcome& outcome) {
  const SynchronizeOutcome::Counts& counts = outcome.counts;
  std::string detail = "kept " + std::to_string(counts.kept) + ", withdrawn " +
                       std::to_string(counts.withdrawn) + ", cleared " +
                       std::to_string(counts.cleared) + ", added " + std::to_string(counts.added) +
                       ", failed " + std::to_string(counts.failed);
  switch (outcome.result) {
    case SynchronizeOutcome::Result::kSynchronized:
      finish(kResultOk, std::move(detail));
      return;
    case SynchronizeOutcome::Result::kPartlyApplied:
    case SynchronizeOutcome::Result::kPlanNotStored:
      // The result is a bare "ERROR"; the log keeps the cause.
      finish(kResultError, detail + "; " + outcome.error);
      return;
    case SynchronizeOutcome::Result::kInputRefused:
    case SynchronizeOutcome::Result::kRunLockFailed:
    case SynchronizeOutcome::Result::kCenterFailed:
      finish(kErrorPrefix + outcome.error);
      return;
  }
}

void NotificationAgent::clear() {
  // Not in the middle of another process's synchronize. A lock that cannot be used at all does
  // not stop "clear", which reports "OK" whatever its steps achieve.
  acquireRunLock(
      services_.runLock, services_.mainQueue,
      // The lock, when held, is released when the steps below are done.
      [this](ErrorOr<std::unique_ptr<FileLock>> lock) {
        if (!lock) {
          services_.logger.log(LogLevel::kError,
                               "clear goes on without the run lock: " + lock.error().description);
        }
        // What the centre could not withdraw is still what the plan describes: the
        // plan stays for the next run, and the host learns of it.
        std::optional<Error> notWithdrawn;
        for (Status removed : {center_.removeAllPendingNotificationRequests(),
                               center_.removeAllDeliveredNotifications()}) {
          if (!removed && !notWithdrawn) notWithdrawn = removed.error();
        }
        if (!notWithdrawn) {
          if (Status removed = defaults_.removeObject(kPlanKey); !removed) {
            services_.logger.log(LogLevel::kError, "the stored plan could not be removed: " +
                                                       removed.error().description);
          }
          // Nothing is left to snooze.
          if (Status removed = defaults_.removeObject(kSnoozesKey); !removed) {
            services_.logger.log(LogLevel::kError, "the stored snoozes could not be removed: " +
                                                       removed.error().description);
          }
        }
        refresh_.uninstall();
        if (notWithdrawn) {
          finish(kErrorPrefix + std::string("the notifications could not be withdrawn: ") +
                 notWithdrawn->description);
        } else {
          finish(kResultOk);
        }
      });
}

// ---- Permissions ----

void NotificationAgent::status() {
  center_.getNotificationSettings([this](NotificationSettings settings) { onSettings(settings); });
}

void NotificationAgent::onSettings(const NotificationSettings& settings) {
  const std::int64_t authorization = settings.authorizationStatus;
  std::string result;
  if (authorization == kAuthorizationAuthorized || authorization == kAuthorizationProvisional) {
    if (arguments_[1] == "request") refresh_.install();
    result = kResultGranted;
  } else if (authorization == kAuthorizationDenied) {
    result = kResultDenied;
  } else {
    result = kResultNotRequested;
  }
  finish(std::move(result));
}

void NotificationAgent::requestAuthorization() {
  center_.requestAuthorization(kRequestedAuthorizationOptions,
                               [this](bool /*granted*/, std::optional<Error> error) {
                                 // The granted flag is ignored: the status read afterwards decides
                                 // the answer.
                                 if (!error || (error->domain == kNotificationErrorDomain &&
                                                error->code == kNotificationsNotAllowedCode)) {
                                   status();
                                   return;
                                 }
                                 finish(kErrorPrefix + error->description);
                               });
}

// ---- Notification centre callbacks ----

void NotificationAgent::willPresentNotification(const Notification& /*notification*/,
                                                std::function<void(std::uint64_t)> completion) {
  completion(kPresentationOptions);
}

void NotificationAgent::didReceiveNotificationResponse(const NotificationResponse& response,
                                                       std::function<void()> completion) {
  const std::string& identifier = response.notification.request.identifier;
  if (std::optional<SnoozeChoice> choice = snoozeChoice(response.actionIdentifier)) {
    // Put off, not opened: the request goes back into the centre for the chosen time.
    ++outstanding_;
    services_.mainQueue.post(
        [this, response, choice = *choice, completion = std::move(completion)]() mutable {
          auto start = [this, response, choice, completion = std::move(completion)]() mutable {
            snooze(response, choice, std::move(completion));
          };
          // Behind the operation of this run, which may hold the run lock that the snooze takes.
          if (arguments_.size() >= 4 && !reported_) {
            snoozesAfterReport_.push_back(std::move(start));
          } else {
            start();
          }
        });
    return;
  }
  // Let go of first: a run that ends while the link is being opened never opens it again.
  completion();
  DeepLinkOpening opening = openDeepLink(response, services_.workspace);
  if (opening.opened) {
    services_.logger.log(LogLevel::kInfo, "notification " + identifier + " clicked: link opened");
    services_.logger.log(LogLevel::kDebug, "opened " + opening.url);
  } else {
    services_.logger.log(LogLevel::kError, "notification " + identifier +
                                               " clicked: link not opened: " + opening.reason);
  }
  // A snooze still under way ends the run once it is done with.
  if (outstanding_.load() == 0) services_.mainQueue.terminateAfter(kResponseEndDelaySeconds);
}

void NotificationAgent::snooze(const NotificationResponse& response, SnoozeChoice choice,
                               std::function<void()> completion) {
  snoozeNotification(
      response, choice, center_, services_,
      [this, identifier = response.notification.request.identifier,
       action = response.actionIdentifier,
       completion = std::move(completion)](const SnoozeOutcome& outcome) {
        if (outcome.snoozed) {
          services_.logger.log(
              LogLevel::kInfo,
              "notification " + identifier + " snoozed (" + action + ") until " +
                  std::to_string(outcome.untilMs) +
                  (outcome.earlierRun ? ", finishing what an earlier run began" : ""));
        }
        if (!outcome.problem.empty()) {
          services_.logger.log(LogLevel::kError, "notification " + identifier + " " + action +
                                                     ": " + outcome.problem);
        }
        if (outcome.settled) {
          completion();
        } else {
          services_.logger.log(LogLevel::kError, "notification " + identifier + " " + action +
                                                     ": left to a later run");
        }
        responseDone();
      });
}

void NotificationAgent::responseDone() {
  if (--outstanding_ > 0) return;
  // After the operation's report the run has nothing left to wait for; without an operation it
  // ends a second later, as after a click.
  if (arguments_.size() >= 4 && reported_) {
    services_.mainQueue.terminate();
  } else {
    services_.mainQueue.terminateAfter(kResponseEndDelaySeconds);
  }
}

}  // namespace quorvel
