// The desktop's notification server (org.freedesktop.Notifications) as the desktop presenter sees
// it: what the presenter asks of the server (NotificationServer) and what it is told by the loop
// that carries the server's signals (DesktopEvents). No bus types: the session-bus forms live in
// platform/linux/presenter_bus, and tests substitute either side whole.
#ifndef QUORVEL_PLATFORM_LINUX_NOTIFICATION_SERVER_H_
#define QUORVEL_PLATFORM_LINUX_NOTIFICATION_SERVER_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/linux/desktop_notification.h"

namespace quorvel {

// Domain of the errors of the calls below; the code is an errno value.
inline constexpr const char* kNotificationServerErrorDomain =
    "QuorvelNotificationServerErrorDomain";

// One notification on the server: the unique bus name of the connection that answered the Notify
// call (":1.42", never empty) and the id that call returned. Ids are the server's own: another
// server, or the same one after a restart, may hand out the same id for another notification.
struct ServerNotification {
  std::string server;
  std::uint32_t id = 0;

  bool operator==(const ServerNotification&) const = default;
};

// The calls to the server. Not safe for concurrent use: the presenter makes them one at a time
// from the thread that runs its event loop. Each call waits for the server's answer (at most the
// call's time limit), and that thread handles nothing else meanwhile. An error's description is a
// line for the log: the bus's error name and message, or the system's message for the errno.
class NotificationServer {
 public:
  virtual ~NotificationServer() = default;
  // The capabilities the server announces (GetCapabilities), e.g. "body-markup", "actions". A
  // reply that cannot be read counts as none. An error when the server cannot be asked (none
  // runs, or it does not answer).
  virtual ErrorOr<std::vector<std::string>> capabilities() = 0;
  // Shows `notification` (Notify: a new notification, no icon, the server's own timeout) under
  // the application name kDesktopAppName. The server that answered and the id it gave, or an
  // error when the call failed or its reply could not be read.
  virtual ErrorOr<ServerNotification> notify(const DesktopNotification& notification) = 0;
  // Asks the connection `shown.server`, by its unique name, to close notification `shown.id`
  // (CloseNotification). A server that has restarted since has another name, so the call fails
  // rather than close what the new server gave the same id. An error when the call failed (that
  // connection is gone, or it refused).
  virtual Status close(const ServerNotification& shown) = 0;
};

// What the presenter is told. Implemented by the presenter and called by the loop that owns the
// bus connection, on that loop's thread and one call at a time; each call may use the
// NotificationServer. The signals come from any connection on the bus that chooses to send them:
// `sender` is the unique bus name of the one that did, empty when the message names none.
class DesktopEvents {
 public:
  virtual ~DesktopEvents() = default;
  // A pass over the centre's state is due: at the start, after a Reload, and at the time the
  // previous pass asked for. Returns the wall-clock time (milliseconds since the Unix epoch) of
  // the next pass; a time that has passed means at once.
  virtual std::int64_t passDue() = 0;
  // ActionInvoked: the action with key `action` was invoked on notification `id`.
  virtual void actionInvoked(std::string_view sender, std::uint32_t id,
                             std::string_view action) = 0;
  // NotificationClosed: notification `id` is gone (expired, dismissed, or closed by a call).
  virtual void notificationClosed(std::string_view sender, std::uint32_t id) = 0;
};

}  // namespace quorvel

#endif  // QUORVEL_PLATFORM_LINUX_NOTIFICATION_SERVER_H_
