// Tells the desktop presenter of a change through the user's session bus: a Reload call to
// com.tamberlo.quorvel.NotificationCenter that expects no reply and lets the bus start the
// presenter when it is not running.
#ifndef QUORVEL_PLATFORM_LINUX_BUS_PRESENTER_WAKEUP_H_
#define QUORVEL_PLATFORM_LINUX_BUS_PRESENTER_WAKEUP_H_

#include <atomic>
#include <optional>
#include <string>

#include "platform/host_services.h"
#include "platform/local/presenter_wakeup.h"

namespace quorvel {

// The presenter's name on the session bus, its object and its interface.
inline constexpr const char* kPresenterBusName = "com.tamberlo.quorvel.NotificationCenter";
inline constexpr const char* kPresenterObjectPath = "/com/tamberlo/quorvel/NotificationCenter";
inline constexpr const char* kPresenterInterface = "com.tamberlo.quorvel.NotificationCenter";
inline constexpr const char* kPresenterReloadMethod = "Reload";

// Where the session bus would be found, as sd-bus looks for it.
struct SessionBusEnvironment {
  std::optional<std::string> busAddress;  // DBUS_SESSION_BUS_ADDRESS
  std::optional<std::string> runtimeDir;  // XDG_RUNTIME_DIR

  static SessionBusEnvironment fromProcess();
  // Whether there is a session bus to call: a bus address that is not empty, or a "bus" socket
  // (any file) in the runtime folder.
  bool hasSessionBus(FileSystem& files) const;
};

// Without a session bus (a headless machine, CI) the call is skipped and that is logged once per
// process; a call that fails is logged each time. Never blocks longer than it takes to hand the
// message to the bus. Safe from any thread: each call uses a connection of its own.
//
// ensureRunning finds out first, without the bus, whether a presenter runs: one that runs holds
// the lock of platform/linux/presenter_lock.h in the runtime folder ($XDG_RUNTIME_DIR). Only when
// none holds it (or there is no runtime folder to look in) is Reload called, as stateChanged
// calls it; without a session bus nothing is logged. It looks once per process: a later call
// does nothing.
class BusPresenterWakeup final : public PresenterWakeup {
 public:
  // `logger` and `files` must outlive this object.
  BusPresenterWakeup(SessionBusEnvironment environment, FileSystem& files, Logger& logger);

  void stateChanged() override;
  void ensureRunning() override;

 private:
  SessionBusEnvironment environment_;
  FileSystem& files_;
  Logger& logger_;
  std::atomic<bool> skipLogged_{false};
  std::atomic<bool> ensured_{false};
};

}  // namespace quorvel

#endif  // QUORVEL_PLATFORM_LINUX_BUS_PRESENTER_WAKEUP_H_
