// The agent: the one object of the process. It reads the argument vector, runs one operation,
// reports one result message through the result file and ends the application.
#ifndef QUORVEL_APP_NOTIFICATION_AGENT_H_
#define QUORVEL_APP_NOTIFICATION_AGENT_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/background_refresh.h"
#include "platform/host_services.h"
#include "platform/notification_center.h"
#include "sync/snooze.h"
#include "sync/synchronize_operation.h"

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

// Authorisation options asked for: alert, sound and badge.
inline constexpr std::uint64_t kRequestedAuthorizationOptions =
    kAuthorizationOptionAlert | kAuthorizationOptionSound | kAuthorizationOptionBadge;

// Contract: constructed once per process on the main thread; every field is set before any
// operation starts and never changed afterwards, except the output path, which launch completion
// sets once on the main thread before any reader exists. Completions of the centre may call into
// the agent from any thread. The agent must outlive every completion it hands out (in the
// process it lives until the application ends).
class NotificationAgent final : public NotificationCenterDelegate {
 public:
  // `refresh` is the platform's form of the background refresh job; like the centre and the
  // services, it must outlive the agent.
  NotificationAgent(NotificationCenter& center, HostServices services, BackgroundRefresh& refresh,
                    std::vector<std::string> arguments);

  // The run's time limit in seconds: the idle exit with fewer than four arguments, else the
  // watchdog's delay for the operation word.
  static double timeLimitSeconds(const std::vector<std::string>& arguments);
  // The result file of a run: arguments[3] made absolute (FileSystem::absolutePath); none with
  // fewer than four arguments; an error when it names no file (it is empty, or relative and the
  // working folder cannot be determined).
  static ErrorOr<std::optional<std::string>> outputPath(const std::vector<std::string>& arguments,
                                                        FileSystem& files);

  // Launch completion: chooses the mode from the argument vector and starts the operation.
  // REQUIRES: main thread, called once.
  void applicationDidFinishLaunching();

  // The single report path: writes `message` to the result file (when there is one) on the main
  // queue, logs the run's line (operation, result, `detail` when given, time taken) and ends the
  // application, once every response that the run accepted has been handled (at the latest at
  // the run's time limit, which leaves the others to a later run). The first report to reach the
  // main queue wins. Any thread.
  void finish(std::string message, std::string detail = {});

  // Operations, started on the main thread by the dispatch.
  void status();
  void requestAuthorization();
  void clear();

  // Notification centre callbacks; any thread. A response with a snooze action puts the
  // notification off (sync/snooze.h) and opens nothing: in operation mode once the operation has
  // reported, else at once. Its completion is called only once the snooze is durable (or there is
  // nothing to snooze); a snooze that cannot be made durable is not completed, so that the centre
  // hands it to a later run, as it does with every response whose run ends first. Any other
  // response is completed at once (so that it is never handled twice) and opens its deep link.
  // The application ends a second after the last response has been handled; in operation mode
  // once the operation has reported, when that is later.
  void willPresentNotification(const Notification& notification,
                               std::function<void(std::uint64_t options)> completion) override;
  void didReceiveNotificationResponse(const NotificationResponse& response,
                                      std::function<void()> completion) override;

  const std::vector<std::string>& arguments() const { return arguments_; }
  const std::optional<std::string>& output() const { return output_; }

 private:
  void onSettings(const NotificationSettings& settings);
  void reportSynchronized(const SynchronizeOutcome& outcome);
  void logRun(const std::string& message, const std::string& detail);
  // Writes the result and the run's line, unless the run has reported. Main thread.
  void report(const std::string& message, const std::string& detail);
  // Puts the response off, and completes it once that is durable. Main thread.
  void snooze(const NotificationResponse& response, SnoozeChoice choice,
              std::function<void()> completion);
  // A snooze response is done with. Main thread.
  void responseDone();
  // The run's limit: reports a time-out unless the run has reported, and ends the application;
  // responses not yet handled are left to a later run. Main thread.
  void reachLimit();

  NotificationCenter& center_;
  SettingsStore& defaults_;
  const std::vector<std::string> arguments_;
  std::optional<std::string> output_;
  HostServices services_;
  BackgroundRefresh& refresh_;
  SynchronizeOperation synchronize_;
  double startedAt_ = 0;  // wall-clock seconds at launch completion; main thread only
  // Main thread only: the result has been reported; snoozes waiting for that.
  bool reported_ = false;
  std::vector<std::function<void()>> snoozesAfterReport_;
  // Snooze responses accepted and not yet done with. Counted up on the thread that hands a
  // response over, so that a click handled at once sees it.
  std::atomic<int> outstanding_{0};
};

}  // namespace quorvel

#endif  // QUORVEL_APP_NOTIFICATION_AGENT_H_
