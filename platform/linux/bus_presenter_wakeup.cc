#include "platform/linux/bus_presenter_wakeup.h"

#include <systemd/sd-bus.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "base/paths.h"

namespace quorvel {

namespace {

std::optional<std::string> environmentValue(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

struct BusClose {
  void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageUnref {
  void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};

// The call on `bus`; a negative errno on failure.
int sendReload(sd_bus* bus) {
  sd_bus_message* raw = nullptr;
  int r = sd_bus_message_new_method_call(bus, &raw, kPresenterBusName, kPresenterObjectPath,
                                         kPresenterInterface, kPresenterReloadMethod);
  if (r < 0) return r;
  std::unique_ptr<sd_bus_message, MessageUnref> message(raw);
  if ((r = sd_bus_message_set_expect_reply(message.get(), 0)) < 0) return r;
  if ((r = sd_bus_message_set_auto_start(message.get(), 1)) < 0) return r;
  if ((r = sd_bus_send(bus, message.get(), nullptr)) < 0) return r;
  return sd_bus_flush(bus);
}

}  // namespace

SessionBusEnvironment SessionBusEnvironment::fromProcess() {
  return SessionBusEnvironment{environmentValue("DBUS_SESSION_BUS_ADDRESS"),
                               environmentValue("XDG_RUNTIME_DIR")};
}

bool SessionBusEnvironment::hasSessionBus(FileSystem& files) const {
  if (busAddress && !busAddress->empty()) return true;
  return runtimeDir && !runtimeDir->empty() &&
         files.fileExists(appendingPathComponent(*runtimeDir, "bus"));
}

BusPresenterWakeup::BusPresenterWakeup(SessionBusEnvironment environment, FileSystem& files,
                                       Logger& logger)
    : environment_(std::move(environment)), files_(files), logger_(logger) {}

void BusPresenterWakeup::stateChanged() {
  if (!environment_.hasSessionBus(files_)) {
    if (!skipLogged_.exchange(true)) {
      logger_.log(LogLevel::kInfo,
                  "no session bus (neither DBUS_SESSION_BUS_ADDRESS nor $XDG_RUNTIME_DIR/bus): "
                  "the desktop presenter is not told of changes to the notification centre");
    }
    return;
  }
  sd_bus* raw = nullptr;
  int r = 0;
  if (environment_.busAddress && !environment_.busAddress->empty()) {
    r = sd_bus_new(&raw);
    if (r >= 0) r = sd_bus_set_address(raw, environment_.busAddress->c_str());
    if (r >= 0) r = sd_bus_set_bus_client(raw, 1);
    if (r >= 0) r = sd_bus_start(raw);
  } else {
    // The socket in the runtime folder, which sd-bus finds on its own.
    r = sd_bus_open_user(&raw);
  }
  std::unique_ptr<sd_bus, BusClose> bus(raw);
  if (r >= 0) r = sendReload(bus.get());
  if (r < 0) {
    logger_.log(LogLevel::kError, std::string("cannot ask the desktop presenter (") +
                                      kPresenterBusName + ") to reload: " + std::strerror(-r));
  } else if (logger_.debugEnabled()) {
    logger_.log(LogLevel::kDebug, std::string("asked ") + kPresenterBusName + " to reload");
  }
}

}  // namespace quorvel
