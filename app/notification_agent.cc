#include "app/notification_agent.h"

#include <utility>

#include "platform/paths.h"
#include "refresh/background_refresh.h"
#include "refresh/launcher.h"

namespace quorvel {

NotificationAgent::NotificationAgent(NotificationCenter& center, HostServices services,
                                     std::vector<std::string> arguments, std::string launchctlPath)
    : center_(center),
      defaults_(services.settings),
      arguments_(std::move(arguments)),
      services_(services),
      launchctlPath_(std::move(launchctlPath)) {}

double NotificationAgent::timeLimitSeconds(const std::vector<std::string>& arguments) {
  if (arguments.size() < 4) return kIdleExitSeconds;
  return arguments[1] == "request" ? kRequestTimeoutSeconds : kOperationTimeoutSeconds;
}

std::optional<std::string> NotificationAgent::outputPath(const std::vector<std::string>& arguments,
                                                         std::string_view currentDirectory) {
  if (arguments.size() < 4) return std::nullopt;
  return absolutePath(currentDirectory, arguments[3]);
}

void NotificationAgent::applicationDidFinishLaunching() {
  center_.setDelegate(this);

  const double limit = timeLimitSeconds(arguments_);
  if (arguments_.size() < 4) {
    services_.mainQueue.terminateAfter(limit);
    return;
  }

  output_ = outputPath(arguments_, services_.files.currentDirectory());

  if (arguments_.size() >= 5 && validLauncher(arguments_[4])) {
    defaults_.setString(kLauncherKey, arguments_[4]);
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
    synchronizeFile(arguments_[2]);
  } else {
    finish(kResultUnknownOperation);
  }
}

void NotificationAgent::finish(std::string message) {
  services_.mainQueue.post([this, message = std::move(message)] {
    if (output_) {
      // A failed write is dropped: the host finds no new result.
      (void)services_.files.writeFileAtomically(*output_, message, WriteDurability::kReplace);
    }
    services_.mainQueue.terminate();
  });
}

void NotificationAgent::clear() {
  center_.removeAllPendingNotificationRequests();
  center_.removeAllDeliveredNotifications();
  defaults_.removeObject(kPlanKey);
  uninstallBackgroundRefresh();
  finish(kResultOk);
}

// ---- Permissions ----

void NotificationAgent::status() {
  center_.getNotificationSettings([this](NotificationSettings settings) { onSettings(settings); });
}

void NotificationAgent::onSettings(const NotificationSettings& settings) {
  const std::int64_t authorization = settings.authorizationStatus;
  std::string result;
  if (authorization == kAuthorizationAuthorized || authorization == kAuthorizationProvisional) {
    if (arguments_[1] == "request") installBackgroundRefresh();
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

// ---- Responses ----

void NotificationAgent::willPresentNotification(const Notification& /*notification*/,
                                                std::function<void(std::uint64_t)> completion) {
  completion(kPresentationOptions);
}

void NotificationAgent::didReceiveNotificationResponse(const NotificationResponse& response,
                                                       std::function<void()> completion) {
  static constexpr std::string_view kDeepLinkPrefix = "com.tamberlo.quorvel://notification/";
  const UserInfo& userInfo = response.notification.request.content.userInfo;
  if (auto entry = userInfo.find(kDeepLinkKey); entry != userInfo.end()) {
    if (const auto* link = std::get_if<std::string>(&entry->second)) {
      // The prefix is tested on the link as stored; the link opened is its URL form, with the
      // characters that a URL cannot carry (a space, "é") percent-encoded.
      if (link->starts_with(kDeepLinkPrefix)) {
        if (std::optional<std::string> url = urlFromString(*link)) {
          (void)services_.workspace.openURL(*url);
        }
      }
    }
  }
  completion();
  services_.mainQueue.terminateAfter(kResponseEndDelaySeconds);
}

// ---- Background refresh ----

std::optional<std::string> NotificationAgent::validLauncher(const std::string& path) {
  return quorvel::validLauncher(path, services_.files, services_.bundles);
}

void NotificationAgent::installBackgroundRefresh() {
  quorvel::installBackgroundRefresh(BackgroundRefreshServices{
      services_.settings, services_.files, services_.bundles, services_.processes, launchctlPath_});
}

void NotificationAgent::uninstallBackgroundRefresh() {
  quorvel::uninstallBackgroundRefresh(BackgroundRefreshServices{
      services_.settings, services_.files, services_.bundles, services_.processes, launchctlPath_});
}

}  // namespace quorvel
