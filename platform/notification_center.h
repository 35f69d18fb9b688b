// The user notification service as the agent sees it. The agent reaches the operating system's
// notification service through this interface and nothing else.
#ifndef QUORVEL_PLATFORM_NOTIFICATION_CENTER_H_
#define QUORVEL_PLATFORM_NOTIFICATION_CENTER_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"

namespace quorvel {

// Authorisation statuses as the service reports them. Other values may occur.
inline constexpr std::int64_t kAuthorizationNotDetermined = 0;
inline constexpr std::int64_t kAuthorizationDenied = 1;
inline constexpr std::int64_t kAuthorizationAuthorized = 2;
inline constexpr std::int64_t kAuthorizationProvisional = 3;

// The words of the authorisation statuses 0 to 3, as the agent's documents name them:
// "not-determined", "denied", "authorized", "provisional". None for any other status.
inline std::optional<std::string_view> authorizationName(std::int64_t status) {
  constexpr std::string_view kNames[] = {"not-determined", "denied", "authorized", "provisional"};
  static_assert(static_cast<std::size_t>(kAuthorizationProvisional) + 1 == std::size(kNames));
  if (status < 0 || status > kAuthorizationProvisional) return std::nullopt;
  return kNames[status];
}

// Authorisation options (bit set).
inline constexpr std::uint64_t kAuthorizationOptionBadge = 1;
inline constexpr std::uint64_t kAuthorizationOptionSound = 2;
inline constexpr std::uint64_t kAuthorizationOptionAlert = 4;

// Presentation options (bit set) answered by the will-present callback.
inline constexpr std::uint64_t kPresentationOptionBadge = 1;
inline constexpr std::uint64_t kPresentationOptionSound = 2;
inline constexpr std::uint64_t kPresentationOptionAlert = 4;
inline constexpr std::uint64_t kPresentationOptionList = 8;
inline constexpr std::uint64_t kPresentationOptionBanner = 16;

// The service's error domain; code 1 means notifications are not allowed for the application.
inline constexpr const char* kNotificationErrorDomain = "UNErrorDomain";
inline constexpr std::int64_t kNotificationsNotAllowedCode = 1;

// Default action identifier of a response (a click on the notification itself).
inline constexpr const char* kDefaultActionIdentifier =
    "com.apple.UNNotificationDefaultActionIdentifier";

struct NotificationSettings {
  std::int64_t authorizationStatus = kAuthorizationNotDetermined;
};

// A user-info value: the service carries values of any kind; the agent only ever asks whether a
// value is a string. Anything that is not a string, a number or a boolean reads as null.
using UserInfoValue = std::variant<std::nullptr_t, bool, double, std::string>;
using UserInfo = std::map<std::string, UserInfoValue>;

struct NotificationContent {
  std::string title;
  std::string body;
  bool sound = false;  // true: the platform's default notification sound
  std::string threadIdentifier;
  UserInfo userInfo;
  // The registered category whose actions the notification offers; empty for none.
  std::string categoryIdentifier;

  bool operator==(const NotificationContent&) const = default;
};

// An action that a notification of a category offers beside opening it. Choosing it does not
// bring the application to the front: the response reaches the application in the background.
struct NotificationAction {
  std::string identifier;  // the response's action identifier
  std::string title;       // what the person sees

  bool operator==(const NotificationAction&) const = default;
};

// A kind of notification and the actions it offers, in the order they are shown.
struct NotificationCategory {
  std::string identifier;
  std::vector<NotificationAction> actions;

  bool operator==(const NotificationCategory&) const = default;
};

// A time-interval trigger: delivered once, `timeInterval` seconds after it is added.
struct TimeIntervalTrigger {
  double timeInterval = 1.0;  // seconds, at least 1.0
  bool repeats = false;

  bool operator==(const TimeIntervalTrigger&) const = default;
};

struct NotificationRequest {
  std::string identifier;
  NotificationContent content;
  TimeIntervalTrigger trigger;

  bool operator==(const NotificationRequest&) const = default;
};

// A notification being shown or delivered.
struct Notification {
  NotificationRequest request;
  std::int64_t deliveredAtMs = 0;  // milliseconds since the Unix epoch
};

struct NotificationResponse {
  Notification notification;
  std::string actionIdentifier = kDefaultActionIdentifier;
};

// Receives the service's callbacks. They may arrive on any thread, also on several at once.
class NotificationCenterDelegate {
 public:
  virtual ~NotificationCenterDelegate() = default;
  // A notification of the application is about to be shown while it runs. `completion` takes
  // the presentation options and must be called once.
  virtual void willPresentNotification(const Notification& notification,
                                       std::function<void(std::uint64_t options)> completion) = 0;
  // The user answered a notification. `completion` must be called once.
  virtual void didReceiveNotificationResponse(const NotificationResponse& response,
                                              std::function<void()> completion) = 0;
};

// One handle per process. Calls that take a completion return at once; completions run on
// threads of the centre's choosing, never assumed to be the main thread, possibly several at once.
class NotificationCenter {
 public:
  virtual ~NotificationCenter() = default;

  // Callbacks reach `delegate` from then on. The delegate must outlive the centre's use of it.
  virtual void setDelegate(NotificationCenterDelegate* delegate) = 0;

  // Replaces the application's registered categories. Requests name a category by its identifier
  // (NotificationContent::categoryIdentifier); one registered after a request was added still
  // applies to it. Returns at once; nothing to answer.
  virtual void setNotificationCategories(const std::vector<NotificationCategory>& categories) = 0;

  virtual void getNotificationSettings(std::function<void(NotificationSettings)> completion) = 0;

  // `completion` receives a granted flag and an optional error.
  virtual void requestAuthorization(
      std::uint64_t options,
      std::function<void(bool granted, std::optional<Error> error)> completion) = 0;

  // `completion` receives the pending requests, or an error when the centre could not read them
  // (a centre that keeps its own store; the system's service always answers with the list).
  virtual void getPendingNotificationRequests(
      std::function<void(ErrorOr<std::vector<NotificationRequest>>)> completion) = 0;

  // Identifiers that name nothing are ignored. Identifiers match byte for byte. The answer is an
  // error when the removal could not be made (a centre that keeps its own store and cannot read
  // or change it: then nothing was removed); the system's service, which answers nothing, is
  // handed the removal and answers OK.
  virtual Status removePendingNotificationRequests(const std::vector<std::string>& identifiers) = 0;
  virtual Status removeDeliveredNotifications(const std::vector<std::string>& identifiers) = 0;
  virtual Status removeAllPendingNotificationRequests() = 0;
  virtual Status removeAllDeliveredNotifications() = 0;

  // Adds or replaces the request with the same identifier. `completion` is called once: no error
  // means the request is scheduled.
  virtual void addNotificationRequest(NotificationRequest request,
                                      std::function<void(std::optional<Error>)> completion) = 0;
};

}  // namespace quorvel

#endif  // QUORVEL_PLATFORM_NOTIFICATION_CENTER_H_
