#include "app/notification_agent.h"

#include <utility>

#include "base/paths.h"
#include "sync/notification_responses.h"
#include "sync/run_lock.h"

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

std::optional<std::string> NotificationAgent::outputPath(const std::vector<std::string>& arguments,
                                                         FileSystem& files) {
  if (arguments.size() < 4) return std::nullopt;
  const std::string& path = arguments[3];
  if (!path.empty() && path.front() == '/') return absolutePath("/", path);
  // A relative path without a working folder would land anywhere: nothing is written.
  ErrorOr<std::string> workingFolder = files.currentDirectory();
  if (!workingFolder) return std::nullopt;
  return absolutePath(workingFolder.value(), path);
}

void NotificationAgent::applicationDidFinishLaunching() {
  center_.setDelegate(this);

  const double limit = timeLimitSeconds(arguments_);
  if (arguments_.size() < 4) {
    services_.mainQueue.terminateAfter(limit);
    return;
  }

  output_ = outputPath(arguments_, services_.files);

  if (arguments_.size() >= 5 && refresh_.validLauncher(arguments_[4])) {
    (void)defaults_.setString(kLauncherSettingsKey, arguments_[4]);
  }

  services_.mainQueue.postDelayed(limit, [this] { finish(kResultTimedOut); });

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

void NotificationAgent::finish(std::string message) {
  services_.mainQueue.post([this, message = std::move(message)] {
    if (output_) {
      // A failed write is dropped: the host finds no new result.
      (void)services_.files.writeFileAtomically(*output_, message, WriteDurability::kReplace,
                                                FileAccess::kKeepExisting);
    }
    services_.mainQueue.terminate();
  });
}

void NotificationAgent::reportSynchronized(const SynchronizeOutcome& outcome) {
  switch (outcome.result) {
    case SynchronizeOutcome::Result::kSynchronized:
      finish(kResultOk);
      return;
    case SynchronizeOutcome::Result::kAdditionFailed:
      finish(kResultError);
      return;
    case SynchronizeOutcome::Result::kInputRefused:
    case SynchronizeOutcome::Result::kRunLockFailed:
      finish(kErrorPrefix + outcome.error);
      return;
    case SynchronizeOutcome::Result::kPlanNotStored:
      finish(kResultError);
      return;
  }
}

void NotificationAgent::clear() {
  // Not in the middle of another process's synchronize. A lock that cannot be used at all does
  // not stop "clear", which reports "OK" whatever its steps achieve.
  acquireRunLock(services_.runLock, services_.mainQueue,
                 // The lock, when held, is released when the steps below are done.
                 [this](ErrorOr<std::unique_ptr<FileLock>> /*lock*/) {
                   center_.removeAllPendingNotificationRequests();
                   center_.removeAllDeliveredNotifications();
                   (void)defaults_.removeObject(kPlanKey);
                   refresh_.uninstall();
                   finish(kResultOk);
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
  openDeepLink(response, services_.workspace);
  completion();
  services_.mainQueue.terminateAfter(kResponseEndDelaySeconds);
}

}  // namespace quorvel
