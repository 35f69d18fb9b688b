// The operating system's notification service on macOS: UNUserNotificationCenter.
#ifndef QUORVEL_PLATFORM_MAC_NOTIFICATION_CENTER_MAC_H_
#define QUORVEL_PLATFORM_MAC_NOTIFICATION_CENTER_MAC_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/host_services.h"
#include "platform/notification_center.h"

namespace quorvel {

// Error domain of a request that the agent refuses before it reaches the centre, which would
// raise an exception for it instead of answering.
inline constexpr const char* kMacRequestErrorDomain = "QuorvelNotificationRequestErrorDomain";
inline constexpr std::int64_t kMacRequestInvalidCode = 1;

// The process's current notification centre. Behaviour beyond the NotificationCenter contract:
// - Completions run on the centre's background queues, as UNUserNotificationCenter calls its
//   handlers; errors keep the centre's domain and code, with its localised description.
// - Delegate callbacks reach the agent's delegate on the thread the centre calls them on. The
//   completion handed to the delegate calls the centre's handler once; a second call is ignored
//   and logged. Without a delegate a notification is presented with no options and a response's
//   handler is called at once.
// - Pending requests read back with their time-interval trigger; a request of another kind of
//   trigger (added by another program of the same bundle) reads as a one-off of 1 second.
//   User-info values other than strings, numbers and booleans read as null, and null values are
//   left out of what is added (the centre keeps property-list values only).
// - A request with a string that is not UTF-8, an interval that is not a number greater than 0, or
//   a repeating interval under 60 seconds is refused with kMacRequestErrorDomain code
//   kMacRequestInvalidCode on a background queue; identifiers to remove that are not UTF-8 name
//   nothing there and are skipped.
// REQUIRES: the process runs from an application bundle (the centre belongs to the bundle's
// identifier; UNUserNotificationCenter raises an exception otherwise). Safe for concurrent access.
class MacNotificationCenter final : public NotificationCenter {
 public:
  // `logger` must outlive the centre.
  explicit MacNotificationCenter(Logger& logger);
  ~MacNotificationCenter() override;
  MacNotificationCenter(const MacNotificationCenter&) = delete;
  MacNotificationCenter& operator=(const MacNotificationCenter&) = delete;

  void setDelegate(NotificationCenterDelegate* delegate) override;
  void getNotificationSettings(std::function<void(NotificationSettings)> completion) override;
  void requestAuthorization(
      std::uint64_t options,
      std::function<void(bool granted, std::optional<Error> error)> completion) override;
  void getPendingNotificationRequests(
      std::function<void(ErrorOr<std::vector<NotificationRequest>>)> completion) override;
  // The removals are handed to the centre, which answers nothing: always OK.
  Status removePendingNotificationRequests(const std::vector<std::string>& identifiers) override;
  Status removeDeliveredNotifications(const std::vector<std::string>& identifiers) override;
  Status removeAllPendingNotificationRequests() override;
  Status removeAllDeliveredNotifications() override;
  void addNotificationRequest(NotificationRequest request,
                              std::function<void(std::optional<Error>)> completion) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorvel

#endif  // QUORVEL_PLATFORM_MAC_NOTIFICATION_CENTER_MAC_H_
