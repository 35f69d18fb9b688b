#include "platform/linux/linux_diagnosis.h"

#include <systemd/sd-bus.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "platform/linux/notification_server.h"
#include "platform/linux/presenter_lock.h"
#include "platform/local/center_store.h"
#include "platform/posix/shared_library.h"

namespace quorvel {
namespace {

// The sd-bus functions of the server query, with the types of sd-bus's own declarations, loaded
// when first needed as the wake-up loads them.
struct SdBusQuery {
  decltype(&sd_bus_new) busNew = nullptr;
  decltype(&sd_bus_set_address) setAddress = nullptr;
  decltype(&sd_bus_set_bus_client) setBusClient = nullptr;
  decltype(&sd_bus_start) start = nullptr;
  decltype(&sd_bus_open_user) openUser = nullptr;
  decltype(&sd_bus_close_unref) closeUnref = nullptr;
  decltype(&sd_bus_message_new_method_call) newMethodCall = nullptr;
  decltype(&sd_bus_message_append) append = nullptr;
  decltype(&sd_bus_message_set_auto_start) setAutoStart = nullptr;
  decltype(&sd_bus_call_async) callAsync = nullptr;
  decltype(&sd_bus_process) process = nullptr;
  decltype(&sd_bus_wait) wait = nullptr;
  decltype(&sd_bus_message_ref) messageRef = nullptr;
  decltype(&sd_bus_message_unref) messageUnref = nullptr;
  decltype(&sd_bus_message_get_error) messageError = nullptr;
  decltype(&sd_bus_message_read) read = nullptr;
  decltype(&sd_bus_message_read_strv) readStrv = nullptr;
  decltype(&sd_bus_slot_unref) slotUnref = nullptr;
};

ErrorOr<SdBusQuery> loadSdBusQuery() {
  ErrorOr<SharedLibrary> library = SharedLibrary::open("libsystemd.so.0");
  if (!library) return library.error();
  SdBusQuery sd;
  Status bound = library.value().bind(
      sd.busNew, "sd_bus_new", sd.setAddress, "sd_bus_set_address", sd.setBusClient,
      "sd_bus_set_bus_client", sd.start, "sd_bus_start", sd.openUser, "sd_bus_open_user",
      sd.closeUnref, "sd_bus_close_unref", sd.newMethodCall, "sd_bus_message_new_method_call",
      sd.append, "sd_bus_message_append", sd.setAutoStart, "sd_bus_message_set_auto_start",
      sd.callAsync, "sd_bus_call_async", sd.process, "sd_bus_process", sd.wait, "sd_bus_wait",
      sd.messageRef, "sd_bus_message_ref", sd.messageUnref, "sd_bus_message_unref", sd.messageError,
      "sd_bus_message_get_error", sd.read, "sd_bus_message_read", sd.readStrv,
      "sd_bus_message_read_strv", sd.slotUnref, "sd_bus_slot_unref");
  if (!bound) return bound.error();
  return sd;
}

const ErrorOr<SdBusQuery>& sdBusQuery() {
  static const ErrorOr<SdBusQuery> loaded = loadSdBusQuery();
  return loaded;
}

using SteadyClock = std::chrono::steady_clock;

// One conversation with the session bus, every call of it answered by `deadline` or not at all.
class BusConversation {
 public:
  BusConversation(const SdBusQuery& sd, SteadyClock::time_point deadline)
      : sd_(sd), deadline_(deadline) {}
  ~BusConversation() {
    if (bus_ != nullptr) sd_.closeUnref(bus_);
  }
  BusConversation(const BusConversation&) = delete;
  BusConversation& operator=(const BusConversation&) = delete;

  // Opens the connection as the wake-up does; it authenticates while the first call waits.
  Status open(const SessionBusEnvironment& environment) {
    int r = 0;
    if (environment.busAddress && !environment.busAddress->empty()) {
      r = sd_.busNew(&bus_);
      if (r >= 0) r = sd_.setAddress(bus_, environment.busAddress->c_str());
      if (r >= 0) r = sd_.setBusClient(bus_, 1);
      if (r >= 0) r = sd_.start(bus_);
    } else {
      r = sd_.openUser(&bus_);
    }
    if (r < 0) return failure("cannot connect to the session bus", -r);
    return Status::Ok();
  }

  // A reply that is released with the conversation's library.
  using Reply = std::unique_ptr<sd_bus_message, sd_bus_message* (*)(sd_bus_message*)>;

  // Calls `method` of `interface` at `path` of `destination`, without starting a service for it,
  // with one string argument when `argument` is given; the reply, or why none came in time.
  ErrorOr<Reply> call(const char* destination, const char* path, const char* interface,
                      const char* method, const char* argument = nullptr) {
    sd_bus_message* raw = nullptr;
    int r = sd_.newMethodCall(bus_, &raw, destination, path, interface, method);
    if (r < 0) return failure(std::string("cannot make the call ") + method, -r);
    Reply message(raw, sd_.messageUnref);
    if (argument != nullptr && (r = sd_.append(message.get(), "s", argument)) < 0) {
      return failure(std::string("cannot make the call ") + method, -r);
    }
    if ((r = sd_.setAutoStart(message.get(), 0)) < 0) {
      return failure(std::string("cannot make the call ") + method, -r);
    }
    struct Answer {
      const SdBusQuery* sd;
      sd_bus_message* reply = nullptr;
    } answer{&sd_};
    sd_bus_slot* slot = nullptr;
    r = sd_.callAsync(
        bus_, &slot, message.get(),
        [](sd_bus_message* reply, void* userdata, sd_bus_error*) -> int {
          auto* received = static_cast<Answer*>(userdata);
          received->reply = received->sd->messageRef(reply);
          return 0;
        },
        &answer, microsecondsLeft());
    if (r < 0) return failure(std::string("cannot send ") + method, -r);
    std::unique_ptr<sd_bus_slot, sd_bus_slot* (*)(sd_bus_slot*)> callSlot(slot, sd_.slotUnref);
    while (answer.reply == nullptr) {
      if (SteadyClock::now() >= deadline_) {
        return Error{kNotificationServerErrorDomain, ETIMEDOUT,
                     std::string(method) + " was not answered within the time limit"};
      }
      r = sd_.process(bus_, nullptr);
      if (r < 0) return failure(std::string("the session bus failed during ") + method, -r);
      if (r == 0 && answer.reply == nullptr) {
        r = sd_.wait(bus_, microsecondsLeft());
        if (r < 0) return failure(std::string("the session bus failed during ") + method, -r);
      }
    }
    Reply reply(answer.reply, sd_.messageUnref);
    if (const sd_bus_error* error = sd_.messageError(reply.get());
        error != nullptr && error->name != nullptr) {
      return Error{kNotificationServerErrorDomain, EIO,
                   std::string(method) + ": " + error->name +
                       (error->message != nullptr ? std::string(": ") + error->message : "")};
    }
    return reply;
  }

  // The array of strings that `reply` holds next.
  ErrorOr<std::vector<std::string>> readStrings(sd_bus_message* reply) {
    char** strings = nullptr;
    if (int r = sd_.readStrv(reply, &strings); r < 0) return failure("cannot read the reply", -r);
    std::vector<std::string> values;
    for (char** at = strings; at != nullptr && *at != nullptr; ++at) {
      values.emplace_back(*at);
      std::free(*at);
    }
    std::free(strings);
    return values;
  }

  const SdBusQuery& sd() const { return sd_; }

 private:
  std::uint64_t microsecondsLeft() const {
    const auto left =
        std::chrono::duration_cast<std::chrono::microseconds>(deadline_ - SteadyClock::now());
    // At least one: 0 asks sd-bus for its default time-out.
    return left.count() > 0 ? static_cast<std::uint64_t>(left.count()) : 1;
  }

  static Error failure(const std::string& what, int errorNumber) {
    return Error{kNotificationServerErrorDomain, errorNumber,
                 what + ": " + std::strerror(errorNumber)};
  }

  const SdBusQuery& sd_;
  const SteadyClock::time_point deadline_;
  sd_bus* bus_ = nullptr;
};

constexpr const char* kBusName = "org.freedesktop.DBus";
constexpr const char* kBusPath = "/org/freedesktop/DBus";
constexpr const char* kServerPath = "/org/freedesktop/Notifications";

// Asks the bus and the server, filling the server's part of `session`.
void askServer(BusConversation& bus, DesktopSession& session) {
  ErrorOr<BusConversation::Reply> owned =
      bus.call(kBusName, kBusPath, kBusName, "NameHasOwner", kNotificationServerName);
  int hasOwner = 0;
  if (!owned || bus.sd().read(owned.value().get(), "b", &hasOwner) < 0) {
    session.serverError =
        owned ? "the bus's answer to NameHasOwner cannot be read" : owned.error().description;
    return;
  }
  if (hasOwner == 0) {
    session.serverError = "nothing owns org.freedesktop.Notifications";
    if (ErrorOr<BusConversation::Reply> names =
            bus.call(kBusName, kBusPath, kBusName, "ListActivatableNames")) {
      if (ErrorOr<std::vector<std::string>> list = bus.readStrings(names.value().get())) {
        for (const std::string& name : list.value()) {
          if (name == kNotificationServerName) session.serverActivatable = true;
        }
      }
    }
    return;
  }
  ErrorOr<BusConversation::Reply> information = bus.call(
      kNotificationServerName, kServerPath, kNotificationServerName, "GetServerInformation");
  if (!information) {
    session.serverError = information.error().description;
    return;
  }
  const char* fields[4] = {};
  if (bus.sd().read(information.value().get(), "ssss", &fields[0], &fields[1], &fields[2],
                    &fields[3]) < 0) {
    session.serverError = "the server's answer to GetServerInformation cannot be read";
    return;
  }
  NotificationServerInfo server{fields[0], fields[1], fields[2], fields[3], {}};
  ErrorOr<BusConversation::Reply> capabilities =
      bus.call(kNotificationServerName, kServerPath, kNotificationServerName, "GetCapabilities");
  if (!capabilities) {
    session.serverError = capabilities.error().description;
    return;
  }
  ErrorOr<std::vector<std::string>> list = bus.readStrings(capabilities.value().get());
  if (!list) {
    session.serverError = "the server's answer to GetCapabilities cannot be read";
    return;
  }
  server.capabilities = std::move(list).value();
  session.server = std::move(server);
}

}  // namespace

CenterSnapshot LinuxDiagnosisProbe::center(double /*timeLimitSeconds*/) {
  CenterSnapshot snapshot;
  CenterStore store(stateFolder_, files_, clock_);
  ErrorOr<CenterState> state = store.readWithoutLock();
  if (!state) {
    snapshot.error = state.error().description;
    return snapshot;
  }
  snapshot.authorizationStatus = state.value().authorizationStatus;
  for (const StoredNotification& pending : state.value().pending) {
    snapshot.pending.push_back({pending.request.identifier, pending.fireAtMs});
  }
  snapshot.delivered = state.value().delivered.size();
  return snapshot;
}

std::optional<DesktopSession> LinuxDiagnosisProbe::desktopSession(double timeLimitSeconds) {
  const SteadyClock::time_point deadline =
      SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(
                               std::chrono::duration<double>(timeLimitSeconds));
  DesktopSession session;
  const std::optional<std::string> lock = presenterLockPath(environment_.runtimeDir);
  if (const ErrorOr<bool> held = lock ? presenterHoldsLock(*lock) : ErrorOr<bool>(false); held) {
    session.presenterRunning = held.value();
  } else {
    session.presenterLockRefused = held.error().description;
  }
  session.sessionBus = environment_.hasSessionBus(files_);
  if (!session.sessionBus) return session;

  const ErrorOr<SdBusQuery>& sd = sdBusQuery();
  if (!sd) {
    session.serverError = "cannot ask the session bus: " + sd.error().description;
    return session;
  }
  BusConversation bus(sd.value(), deadline);
  if (Status opened = bus.open(environment_); !opened) {
    // An address or socket that leads nowhere is no session bus.
    session.sessionBus = false;
    session.serverError = opened.error().description;
    return session;
  }
  askServer(bus, session);
  return session;
}

}  // namespace quorvel
