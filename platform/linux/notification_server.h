// The desktop's notification server (org.freedesktop.Notifications) as the desktop presenter sees
// it: what the presenter asks of the server (NotificationServer) and what it is told by the loop
// that carries the server's answers and signals (DesktopEvents). No bus types: the session-bus
// forms live in platform/linux/presenter_bus, and tests substitute either side whole.
#ifndef QUORVEL_PLATFORM_LINUX_NOTIFICATION_SERVER_H_
#define QUORVEL_PLATFORM_LINUX_NOTIFICATION_SERVER_H_

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/linux/desktop_notification.h"

namespace quorvel {

// Domain of the errors of the calls below; the code is an errno value.
inline constexpr const char* kNotificationServerErrorDomain =
    "QuorvelNotificationServerErrorDomain";
// The code of a Notify answer that says no reply came within the call's time limit: the server
// may still show the notification and reply later.
inline constexpr std::int64_t kNotifyNoReplyCode = ETIMEDOUT;

// The well-known bus name of the desktop's notification server.
inline constexpr const char* kNotificationServerName = "org.freedesktop.Notifications";

// The longest a call to the server may take before it counts as not answered.
inline constexpr std::int64_t kServerCallTimeLimitMs = 10'000;

// One notification on the server: the unique bus name of the connection that answered the Notify
// call (":1.42", never empty) and the id that call returned. Ids are the server's own: another
// server, or the same one after a restart, may hand out the same id for another notification, and
// a faulty server may hand out 0 or one id twice.
struct ServerNotification {
  std::string server;
  std::uint32_t id = 0;

  bool operator==(const ServerNotification&) const = default;
};

// What a server answered to GetCapabilities: the unique bus name of its connection and the
// capabilities it announces, e.g. "body-markup", "actions" (a reply that cannot be read counts as
// none).
struct ServerCapabilities {
  std::string server;
  std::vector<std::string> capabilities;

  bool operator==(const ServerCapabilities&) const = default;
};

// NotificationClosed's reasons.
inline constexpr std::uint32_t kClosedExpired = 1;    // expired (the server's timer, or its room)
inline constexpr std::uint32_t kClosedDismissed = 2;  // dismissed by the person
inline constexpr std::uint32_t kClosedByCall = 3;     // closed by a CloseNotification call
inline constexpr std::uint32_t kClosedUndefined = 4;  // undefined or reserved

// The calls to the server. Not safe for concurrent use: the presenter makes them one at a time
// from the thread that runs its event loop. No call waits for the server: each returns once it
// is sent, and the answers that matter come later through DesktopEvents. An error's description
// is a line for the log: the bus's error name and message, or the system's message for the errno.
class NotificationServer {
 public:
  virtual ~NotificationServer() = default;
  // The id of the session bus the calls go over (its GUID): a bus started again has another
  // one, so that a unique name seen on an earlier bus is never taken for one on this bus.
  virtual std::string busId() = 0;
  // Sends GetCapabilities to the server that owns kNotificationServerName; the answer comes
  // through DesktopEvents::capabilitiesAnswered. An error when the call could not be sent.
  virtual Status askCapabilities() = 0;
  // Sends Notify for `notification` (under the application name kDesktopAppName, with its icon,
  // timeout and replaced id) to `server` (a unique bus name; empty for the owner of
  // kNotificationServerName) and returns the number of the call, which
  // DesktopEvents::notifyAnswered names; numbers of one connection are never reused. An error
  // when the call could not be sent.
  virtual ErrorOr<std::uint64_t> notify(const DesktopNotification& notification,
                                        const std::string& server) = 0;
  // Asks the connection `shown.server`, by its unique name, to close notification `shown.id`
  // (CloseNotification), without waiting for its answer (the log has a failure at debug level).
  // A server that has restarted since has another name, so the call fails rather than close what
  // the new server gave the same id. An error when the call could not be sent.
  virtual Status close(const ServerNotification& shown) = 0;
};

// What the presenter is told. Implemented by the presenter and called by the loop that owns the
// bus connection, on that loop's thread and one call at a time; each call may use the
// NotificationServer. The signals come from any connection on the bus that chooses to send them:
// `sender` is the unique bus name of the one that did, empty when the message names none.
//
// A returned time is wall-clock milliseconds since the Unix epoch; a time that has passed means
// at once.
class DesktopEvents {
 public:
  virtual ~DesktopEvents() = default;
  // A pass over the centre's state is due: at the start, after a Reload or a change of the state
  // file, and at the time asked for. Returns the time of the next pass (replacing any time asked
  // for before).
  virtual std::int64_t passDue() = 0;
  // The answer to the last askCapabilities: what the server announced, or why no answer came
  // (an error, or none within kServerCallTimeLimitMs). Returns a time by which a pass is due, or
  // none.
  virtual std::optional<std::int64_t> capabilitiesAnswered(
      const ErrorOr<ServerCapabilities>& answer) = 0;
  // The answer to Notify call `call`: the notification the server shows, or why none. Each call
  // is answered once, except that a call answered with kNotifyNoReplyCode may be answered a second
  // time, with the notification, when the server's reply comes after all (the bus vouches that a
  // reply comes from the connection the call went to). Returns a time by which a pass is due, or
  // none when the answer asks for no earlier pass.
  virtual std::optional<std::int64_t> notifyAnswered(std::uint64_t call,
                                                     const ErrorOr<ServerNotification>& answer) = 0;
  // ActionInvoked: the action with key `action` was invoked on notification `id`.
  virtual void actionInvoked(std::string_view sender, std::uint32_t id,
                             std::string_view action) = 0;
  // ActivationToken: the token with which the program that acts on the next action of
  // notification `id` may bring its window to the front.
  virtual void activationToken(std::string_view sender, std::uint32_t id,
                               std::string_view token) = 0;
  // NotificationClosed: notification `id` is gone, for `reason` (kClosedExpired, ...). Returns a
  // time by which a pass is due, or none.
  virtual std::optional<std::int64_t> notificationClosed(std::string_view sender, std::uint32_t id,
                                                         std::uint32_t reason) = 0;
  // The bus itself says that bus name `name` (a well-known name or a connection's unique name)
  // has passed from `oldOwner` to `newOwner`; an empty owner means none. Returns a time by which a
  // pass is due, or none.
  virtual std::optional<std::int64_t> nameOwnerChanged(std::string_view name,
                                                       std::string_view oldOwner,
                                                       std::string_view newOwner) = 0;
};

}  // namespace quorvel

#endif  // QUORVEL_PLATFORM_LINUX_NOTIFICATION_SERVER_H_
