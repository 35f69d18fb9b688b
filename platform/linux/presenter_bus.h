// The desktop presenter's side of the user's session bus, with sd-bus and sd-event of libsystemd:
// the event loop, the presenter's bus name and its Reload method, the timer of the next pass, the
// notification server's signals, and the calls to that server. What the presenter does with them
// is its own (platform/linux/presenter.h); this side only carries them.
#ifndef QUORVEL_PLATFORM_LINUX_PRESENTER_BUS_H_
#define QUORVEL_PLATFORM_LINUX_PRESENTER_BUS_H_

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/host_services.h"
#include "platform/linux/notification_server.h"

namespace quorvel {

// The calls go to the well-known name org.freedesktop.Notifications (CloseNotification to the
// unique name of the server that showed the notification), each waiting at most 10 seconds for
// the answer, over the connection that run() makes. Not safe for concurrent use.
class PresenterBus final : public NotificationServer {
 public:
  // `logger` must outlive this object.
  explicit PresenterBus(Logger& logger);
  ~PresenterBus() override;
  PresenterBus(const PresenterBus&) = delete;
  PresenterBus& operator=(const PresenterBus&) = delete;

  // Connects to the session bus, listens to ActionInvoked and NotificationClosed of
  // org.freedesktop.Notifications from every sender (`events` sees who sent each), offers Reload
  // at kPresenterObjectPath, takes kPresenterBusName, logs that it presents the notifications of
  // `statePath`, and runs the event loop: events.passDue() at once, after a Reload (a burst of
  // calls makes one pass) and at the time the previous pass returned. Returns the exit status of
  // "serve": kCenterCommandOk at once when another presenter owns the name (with a line on
  // `err`), and when the session bus goes away; kCenterCommandFailed when the bus cannot be
  // reached or set up or the loop fails (with a line on `err` and in the log). Call once;
  // `events` must outlive the call.
  int run(DesktopEvents& events, const std::string& statePath, std::ostream& err);

  // REQUIRES for the calls: run() is running (they are made from `events`' calls).
  ErrorOr<std::vector<std::string>> capabilities() override;
  ErrorOr<ServerNotification> notify(const DesktopNotification& notification) override;
  Status close(const ServerNotification& shown) override;

 private:
  // The sd-bus and sd-event objects and their callbacks.
  struct Connection;

  int fail(std::ostream& err, const std::string& what, int r);
  // Arms the timer for `atMs` (wall clock); a time that has passed fires at once.
  void wakeAt(std::int64_t atMs);

  Logger& logger_;
  std::unique_ptr<Connection> connection_;
  DesktopEvents* events_ = nullptr;
};

}  // namespace quorvel

#endif  // QUORVEL_PLATFORM_LINUX_PRESENTER_BUS_H_
