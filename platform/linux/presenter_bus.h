// The desktop presenter's side of the user's session bus, with sd-bus and sd-event of libsystemd:
// the event loop, the presenter's bus name and its Reload method, the timer of the next pass, the
// notification server's answers and signals, the bus's word on who owns which name, and the calls
// to that server. What the presenter does with them is its own (platform/linux/presenter.h); this
// side only carries them.
#ifndef QUORVEL_PLATFORM_LINUX_PRESENTER_BUS_H_
#define QUORVEL_PLATFORM_LINUX_PRESENTER_BUS_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/host_services.h"
#include "platform/linux/notification_server.h"

struct sd_event_source;

namespace quorvel {

// The calls go to the well-known name org.freedesktop.Notifications (CloseNotification, and an
// update of a notification, to the unique name of the server that showed it) over the connection
// that run() makes; none waits, and each answer is awaited at most 10 seconds in the loop. Not
// safe for concurrent use.
class PresenterBus final : public NotificationServer {
 public:
  // `logger` must outlive this object.
  explicit PresenterBus(Logger& logger);
  ~PresenterBus() override;
  PresenterBus(const PresenterBus&) = delete;
  PresenterBus& operator=(const PresenterBus&) = delete;

  // Connects to the session bus, listens to ActionInvoked, ActivationToken and NotificationClosed
  // of org.freedesktop.Notifications from every sender (`events` sees who sent each; a signal
  // whose arguments are not the protocol's is dropped) and to the bus's NameOwnerChanged (from the
  // bus alone), offers Reload at kPresenterObjectPath, takes kPresenterBusName, watches the folder
  // of `statePath`, logs that it presents the notifications of `statePath`, and runs the event
  // loop: events.passDue() at once, after a Reload or a replacement of the state file (a burst
  // makes one pass) and at the time the previous pass returned, or earlier when another event
  // asks for it. GetCapabilities' answer goes to events.capabilitiesAnswered. Notify's answers
  // go to events.notifyAnswered: the reply, the error, or after 10 seconds without either an
  // error with kNotifyNoReplyCode; a reply that comes after that (sd-bus has forgotten the call,
  // the bus still vouches for its sender) is handed over by its call number too. Returns Ok when
  // the session bus goes away; at once an error with kPresenterNameTakenCode (presenter.h) when
  // another presenter owns the name; an error in kPosixErrorDomain (code errno, and a line in the
  // log) when the bus cannot be reached or set up, the timer cannot be armed or the loop fails.
  // Call once; `events` must outlive the call.
  Status run(DesktopEvents& events, const std::string& statePath);

  // REQUIRES for the calls: run() is running (they are made from `events`' calls).
  std::string busId() override;
  Status askCapabilities() override;
  ErrorOr<std::uint64_t> notify(const DesktopNotification& notification,
                                const std::string& server) override;
  Status close(const ServerNotification& shown) override;

 private:
  // The sd-bus and sd-event objects and their callbacks.
  struct Connection;

  // The error for `what` that failed with -errno `r`, logged.
  Error fail(const std::string& what, int r);
  // Arms the timer for `atMs` (wall clock); a time that has passed fires at once. When that
  // fails, the loop ends and run() fails: a presenter without its timer would never pass again.
  void wakeAt(std::int64_t atMs);
  // The next pass no later than `atMs`, when given.
  void wakeNoLaterThan(std::optional<std::int64_t> atMs);

  Logger& logger_;
  std::unique_ptr<Connection> connection_;
  DesktopEvents* events_ = nullptr;
  // The time the timer is armed for while it is armed.
  std::optional<std::int64_t> armedAtMs_;
  // Why the timer could not be armed, once it could not.
  int timerFailure_ = 0;
  // The bus's id, once connected.
  std::string busId_;
  // The name of the state file, whose replacement in its folder brings a pass.
  std::string stateFileName_;
};

// Arms the one-shot CLOCK_REALTIME source `timer` for `atMs` (wall-clock milliseconds): a time
// before the epoch fires at once, one past what sd-event counts is held at its last time.
// Returns sd-event's answer: negative errno when the time or the state could not be set.
int armPresenterTimer(::sd_event_source* timer, std::int64_t atMs);

}  // namespace quorvel

#endif  // QUORVEL_PLATFORM_LINUX_PRESENTER_BUS_H_
