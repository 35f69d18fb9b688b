// The agent: the one object of the process. It reads the argument vector, runs one operation,
// reports one result message through the result file and ends the application.
#ifndef QUORVEL_APP_NOTIFICATION_AGENT_H_
#define QUORVEL_APP_NOTIFICATION_AGENT_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/reminder.h"
#include "platform/host_services.h"
#include "platform/notification_center.h"

namespace quorvel {

// Result messages: the whole content of the result file, without a line terminator.
inline constexpr const char* kResultOk = "OK";
inline constexpr const char* kResultError = "ERROR";
inline constexpr const char* kResultGranted = "GRANTED";
inline constexpr const char* kResultDenied = "DENIED";
inline constexpr const char* kResultNotRequested = "NOT_REQUESTED";
inline constexpr const char* kResultUnknownOperation = "ERROR: unknown operation";
inline constexpr const char* kResultTimedOut = "ERROR: operation timed out";
inline constexpr const char* kErrorPrefix = "ERROR: ";

// Time limits, in seconds from launch completion.
inline constexpr double kIdleExitSeconds = 10.0;
inline constexpr double kRequestTimeoutSeconds = 115.0;
inline constexpr double kOperationTimeoutSeconds = 25.0;
// Delay between handling a notification response and ending the application.
inline constexpr double kResponseEndDelaySeconds = 1.0;

// Settings keys.
inline constexpr const char* kLauncherKey = "launcher";
inline constexpr const char* kPlanKey = "plan";

// Prefix of every notification request identifier the agent adds.
inline constexpr const char* kIdentifierPrefix = "quorvel.";
// Most notifications planned at a time.
inline constexpr std::int64_t kScheduleLimit = 64;
// Largest reminders file that "synchronize" reads: 512 MiB, more than two million reminders of
// ordinary size. It bounds the memory that decoding takes (a few times the file's size).
inline constexpr std::uintmax_t kMaxInputBytes = std::uintmax_t{512} << 20;
// Presentation options for a notification shown while the agent runs: sound, list and banner.
inline constexpr std::uint64_t kPresentationOptions =
    kPresentationOptionSound | kPresentationOptionList | kPresentationOptionBanner;
// Authorisation options asked for: alert, sound and badge.
inline constexpr std::uint64_t kRequestedAuthorizationOptions =
    kAuthorizationOptionAlert | kAuthorizationOptionSound | kAuthorizationOptionBadge;

// The user-info key that carries a notification's deep link.
inline constexpr const char* kDeepLinkKey = "deepLink";

// Contract: constructed once per process on the main thread; every field is set before any
// operation starts and never changed afterwards, except the output path, which launch completion
// sets once on the main thread before any reader exists. Completions of the centre may call into
// the agent from any thread. The agent must outlive every completion it hands out (in the
// process it lives until the application ends).
class NotificationAgent final : public NotificationCenterDelegate {
 public:
  // The program started by the launchd job's load and unload.
  static constexpr const char* kDefaultLaunchctlPath = "/bin/launchctl";

  NotificationAgent(NotificationCenter& center, HostServices services,
                    std::vector<std::string> arguments,
                    std::string launchctlPath = kDefaultLaunchctlPath);

  // The run's time limit in seconds: the idle exit with fewer than four arguments, else the
  // watchdog's delay for the operation word.
  static double timeLimitSeconds(const std::vector<std::string>& arguments);
  // The result file of a run: arguments[3] taken from `currentDirectory`, or none with fewer
  // than four arguments.
  static std::optional<std::string> outputPath(const std::vector<std::string>& arguments,
                                               std::string_view currentDirectory);

  // Launch completion: chooses the mode from the argument vector and starts the operation.
  // REQUIRES: main thread, called once.
  void applicationDidFinishLaunching();

  // The single report path: writes `message` to the result file (when there is one) on the main
  // queue and ends the application. The first report to reach the main queue wins. Any thread.
  void finish(std::string message);

  // Operations, started on the main thread by the dispatch.
  void status();
  void requestAuthorization();
  void clear();
  // Reads and decodes the input file, then synchronizes.
  void synchronizeFile(const std::string& inputPath);
  void synchronize(std::vector<Reminder> reminders);

  // Notification centre callbacks; any thread.
  void willPresentNotification(const Notification& notification,
                               std::function<void(std::uint64_t options)> completion) override;
  void didReceiveNotificationResponse(const NotificationResponse& response,
                                      std::function<void()> completion) override;

  const std::vector<std::string>& arguments() const { return arguments_; }
  const std::optional<std::string>& output() const { return output_; }

 private:
  void onSettings(const NotificationSettings& settings);
  void onPendingRequests(const std::vector<Reminder>& reminders,
                         const std::vector<Reminder>& previous,
                         const std::vector<NotificationRequest>& pending);
  std::optional<std::string> validLauncher(const std::string& path);
  void installBackgroundRefresh();
  void uninstallBackgroundRefresh();
  std::int64_t nowMilliseconds();

  NotificationCenter& center_;
  SettingsStore& defaults_;
  const std::vector<std::string> arguments_;
  std::optional<std::string> output_;
  HostServices services_;
  const std::string launchctlPath_;
};

}  // namespace quorvel

#endif  // QUORVEL_APP_NOTIFICATION_AGENT_H_
