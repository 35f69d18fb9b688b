#include "platform/linux/bus_presenter_wakeup.h"

#include <systemd/sd-bus.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "base/paths.h"
#include "platform/linux/presenter_lock.h"
#include "platform/posix/shared_library.h"

namespace quorvel {

namespace {

std::optional<std::string> environmentValue(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// The sd-bus functions of the wake-up, with the types of sd-bus's own declarations. libsystemd
// (with the compression and cryptography libraries it pulls in) is loaded at the first wake-up,
// so that the runs that change nothing the presenter shows do not load it.
struct SdBus {
  decltype(&sd_bus_new) busNew = nullptr;
  decltype(&sd_bus_set_address) setAddress = nullptr;
  decltype(&sd_bus_set_bus_client) setBusClient = nullptr;
  decltype(&sd_bus_start) start = nullptr;
  decltype(&sd_bus_open_user) openUser = nullptr;
  decltype(&sd_bus_flush_close_unref) flushCloseUnref = nullptr;
  decltype(&sd_bus_message_new_method_call) newMethodCall = nullptr;
  decltype(&sd_bus_message_set_expect_reply) setExpectReply = nullptr;
  decltype(&sd_bus_message_set_auto_start) setAutoStart = nullptr;
  decltype(&sd_bus_message_unref) messageUnref = nullptr;
  decltype(&sd_bus_send) send = nullptr;
  decltype(&sd_bus_flush) flush = nullptr;
};

ErrorOr<SdBus> loadSdBus() {
  ErrorOr<SharedLibrary> library = SharedLibrary::open("libsystemd.so.0");
  if (!library) return library.error();
  SdBus bus;
  Status bound = library.value().bind(
      bus.busNew, "sd_bus_new", bus.setAddress, "sd_bus_set_address", bus.setBusClient,
      "sd_bus_set_bus_client", bus.start, "sd_bus_start", bus.openUser, "sd_bus_open_user",
      bus.flushCloseUnref, "sd_bus_flush_close_unref", bus.newMethodCall,
      "sd_bus_message_new_method_call", bus.setExpectReply, "sd_bus_message_set_expect_reply",
      bus.setAutoStart, "sd_bus_message_set_auto_start", bus.messageUnref, "sd_bus_message_unref",
      bus.send, "sd_bus_send", bus.flush, "sd_bus_flush");
  if (!bound) return bound.error();
  return bus;
}

// Loaded at the first use, once for every thread.
const ErrorOr<SdBus>& sdBus() {
  static const ErrorOr<SdBus> loaded = loadSdBus();
  return loaded;
}

// The call on `bus`; a negative errno on failure.
int sendReload(const SdBus& sd, sd_bus* bus) {
  sd_bus_message* raw = nullptr;
  int r = sd.newMethodCall(bus, &raw, kPresenterBusName, kPresenterObjectPath, kPresenterInterface,
                           kPresenterReloadMethod);
  if (r < 0) return r;
  std::unique_ptr<sd_bus_message, decltype(sd.messageUnref)> message(raw, sd.messageUnref);
  if ((r = sd.setExpectReply(message.get(), 0)) < 0) return r;
  if ((r = sd.setAutoStart(message.get(), 1)) < 0) return r;
  if ((r = sd.send(bus, message.get(), nullptr)) < 0) return r;
  return sd.flush(bus);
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

void BusPresenterWakeup::ensureRunning() {
  if (ensured_.exchange(true)) return;
  if (const std::optional<std::string> lock = presenterLockPath(environment_.runtimeDir)) {
    const ErrorOr<bool> held = presenterHoldsLock(*lock);
    if (held && held.value()) {
      if (logger_.debugEnabled()) logger_.log(LogLevel::kDebug, "the desktop presenter runs");
      return;
    }
    // Whoever holds it, it is not known to be the user's presenter: ask over the bus.
    if (!held) {
      logger_.log(LogLevel::kError, held.error().description +
                                        "; the desktop presenter is asked over the session bus");
    }
  }
  // Nothing changed: without a session bus there is nothing to say that a change would not.
  if (!environment_.hasSessionBus(files_)) return;
  stateChanged();
}

void BusPresenterWakeup::stateChanged() {
  if (!environment_.hasSessionBus(files_)) {
    if (!skipLogged_.exchange(true)) {
      logger_.log(LogLevel::kInfo,
                  "no session bus (neither DBUS_SESSION_BUS_ADDRESS nor $XDG_RUNTIME_DIR/bus): "
                  "the desktop presenter is not told of changes to the notification centre");
    }
    return;
  }
  const ErrorOr<SdBus>& sd = sdBus();
  if (!sd) {
    logger_.log(LogLevel::kError, std::string("cannot ask the desktop presenter (") +
                                      kPresenterBusName + ") to reload: " + sd.error().description);
    return;
  }
  sd_bus* raw = nullptr;
  int r = 0;
  if (environment_.busAddress && !environment_.busAddress->empty()) {
    r = sd.value().busNew(&raw);
    if (r >= 0) r = sd.value().setAddress(raw, environment_.busAddress->c_str());
    if (r >= 0) r = sd.value().setBusClient(raw, 1);
    if (r >= 0) r = sd.value().start(raw);
  } else {
    // The socket in the runtime folder, which sd-bus finds on its own.
    r = sd.value().openUser(&raw);
  }
  std::unique_ptr<sd_bus, decltype(sd.value().flushCloseUnref)> bus(raw,
                                                                    sd.value().flushCloseUnref);
  if (r >= 0) r = sendReload(sd.value(), bus.get());
  if (r < 0) {
    logger_.log(LogLevel::kError, std::string("cannot ask the desktop presenter (") +
                                      kPresenterBusName + ") to reload: " + std::strerror(-r));
  } else if (logger_.debugEnabled()) {
    logger_.log(LogLevel::kDebug, std::string("asked ") + kPresenterBusName + " to reload");
  }
}

}  // namespace quorvel
