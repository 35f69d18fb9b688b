#include "platform/linux/presenter_bus.h"

#include <sys/inotify.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>
#include <systemd/sd-id128.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

#include "base/paths.h"
#include "platform/linux/bus_presenter_wakeup.h"
#include "platform/linux/presenter.h"
#include "platform/linux/presenter_lock.h"

namespace quorvel {

namespace {

constexpr const char* kServerName = kNotificationServerName;
constexpr const char* kBusName = "org.freedesktop.DBus";
constexpr const char* kServerPath = "/org/freedesktop/Notifications";
constexpr const char* kServerInterface = "org.freedesktop.Notifications";
constexpr std::uint64_t kServerCallTimeoutUs = std::uint64_t{kServerCallTimeLimitMs} * 1000;

struct EventUnref {
  void operator()(sd_event* event) const { sd_event_unref(event); }
};
struct BusClose {
  void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageUnref {
  void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using MessagePtr = std::unique_ptr<sd_bus_message, MessageUnref>;

// An sd_bus_error freed on every path.
struct BusError {
  sd_bus_error error{};  // SD_BUS_ERROR_NULL, without its C compound literal
  ~BusError() { sd_bus_error_free(&error); }
  std::string describe(int r) const {
    return sd_bus_error_is_set(&error) ? std::string(error.name) + ": " + error.message
                                       : std::string(std::strerror(-r));
  }
  Error toError(int r) const { return Error{kNotificationServerErrorDomain, -r, describe(r)}; }
};

// What a callback returns for a message it took, so that sd-bus passes it on to nothing else (a
// filter would see every reply otherwise).
constexpr int kTaken = 1;

// The sender of a message, empty when it names none.
std::string_view senderOf(sd_bus_message* message) {
  const char* sender = sd_bus_message_get_sender(message);
  return sender == nullptr ? std::string_view() : std::string_view(sender);
}

// A new call of `method` to the notification server at `destination`.
int newServerCall(sd_bus* bus, const char* destination, const char* method, MessagePtr& call) {
  sd_bus_message* raw = nullptr;
  const int r =
      sd_bus_message_new_method_call(bus, &raw, destination, kServerPath, kServerInterface, method);
  call.reset(raw);
  return r;
}

// The last component of `path`.
std::string lastComponent(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// The notification a Notify reply names: its sender and the id, or an error when it holds none.
ErrorOr<ServerNotification> shownBy(sd_bus_message* reply) {
  std::uint32_t id = 0;
  const int r = sd_bus_message_read(reply, "u", &id);
  const char* server = sd_bus_message_get_sender(reply);
  if (r < 0 || server == nullptr || *server == '\0') {
    const int code = r < 0 ? -r : EBADMSG;
    return Error{kNotificationServerErrorDomain, code,
                 std::string("a Notify reply without an id or sender: ") + std::strerror(code)};
  }
  return ServerNotification{server, id};
}

}  // namespace

struct PresenterBus::Connection {
  // Declared before the bus, so that the bus is closed first.
  std::unique_ptr<sd_event, EventUnref> event;
  std::unique_ptr<sd_bus, BusClose> bus;
  sd_event_source* timer = nullptr;

  static int onTimer(sd_event_source*, std::uint64_t, void* self) {
    auto* presenterBus = static_cast<PresenterBus*>(self);
    presenterBus->armedAtMs_.reset();
    presenterBus->wakeAt(presenterBus->events_->passDue());
    return 0;
  }

  // Notify's answer in time: the reply, the server's error, or sd-bus's own after the time limit.
  static int onNotifyAnswer(sd_bus_message* answer, void* self, sd_bus_error*) {
    auto* presenterBus = static_cast<PresenterBus*>(self);
    std::uint64_t call = 0;
    if (sd_bus_message_get_reply_cookie(answer, &call) < 0) return 0;
    const sd_bus_error* error = sd_bus_message_get_error(answer);
    if (error == nullptr) {
      presenterBus->wakeNoLaterThan(presenterBus->events_->notifyAnswered(call, shownBy(answer)));
      return kTaken;
    }
    // No reply in time (sd-bus's limit, or the bus saying that the server left without one).
    const bool noReply = sd_bus_error_has_name(error, SD_BUS_ERROR_NO_REPLY) ||
                         sd_bus_error_has_name(error, SD_BUS_ERROR_TIMEOUT);
    const int code = noReply ? static_cast<int>(kNotifyNoReplyCode)
                             : std::max(1, sd_bus_message_get_errno(answer));
    const std::string description = std::string(error->name ? error->name : "?") + ": " +
                                    (error->message ? error->message : std::strerror(code));
    presenterBus->wakeNoLaterThan(presenterBus->events_->notifyAnswered(
        call, Error{kNotificationServerErrorDomain, code, description}));
    return kTaken;
  }

  // GetCapabilities' answer, or sd-bus's error after the time limit.
  static int onCapabilities(sd_bus_message* answer, void* self, sd_bus_error*) {
    auto* presenterBus = static_cast<PresenterBus*>(self);
    if (const sd_bus_error* error = sd_bus_message_get_error(answer)) {
      const int code = std::max(1, sd_bus_message_get_errno(answer));
      presenterBus->wakeNoLaterThan(presenterBus->events_->capabilitiesAnswered(
          Error{kNotificationServerErrorDomain, code,
                std::string(error->name ? error->name : "?") + ": " +
                    (error->message ? error->message : std::strerror(code))}));
      return kTaken;
    }
    ServerCapabilities answered{std::string(senderOf(answer)), {}};
    char** capabilities = nullptr;
    if (sd_bus_message_has_signature(answer, "as") &&
        sd_bus_message_read_strv(answer, &capabilities) >= 0) {
      for (char** each = capabilities; each != nullptr && *each != nullptr; ++each) {
        answered.capabilities.emplace_back(*each);
        free(*each);  // NOLINT: sd-bus hands out malloc'd strings
      }
      free(capabilities);  // NOLINT
    }
    presenterBus->wakeNoLaterThan(presenterBus->events_->capabilitiesAnswered(answered));
    return kTaken;
  }

  // CloseNotification's answer: nothing waits for it, and a failure is only worth a debug line
  // (a server that closed the notification already answers with an error).
  static int onCloseAnswer(sd_bus_message* answer, void* self, sd_bus_error*) {
    auto* presenterBus = static_cast<PresenterBus*>(self);
    const sd_bus_error* error = sd_bus_message_get_error(answer);
    if (error != nullptr && presenterBus->logger_.debugEnabled()) {
      presenterBus->logger_.log(LogLevel::kDebug, std::string("CloseNotification failed: ") +
                                                      (error->name ? error->name : "?") + ": " +
                                                      (error->message ? error->message : ""));
    }
    return kTaken;
  }

  // A method return that no pending call took: the late reply of a Notify call that sd-bus gave
  // up on. The bus delivers a reply only as the answer to a call it passed on, from the connection
  // it passed the call to, so its sender is the server's.
  static int onMessage(sd_bus_message* message, void* self, sd_bus_error*) {
    std::uint8_t type = 0;
    std::uint64_t call = 0;
    if (sd_bus_message_get_type(message, &type) < 0 || type != SD_BUS_MESSAGE_METHOD_RETURN ||
        !sd_bus_message_has_signature(message, "u") ||
        sd_bus_message_get_reply_cookie(message, &call) < 0) {
      return 0;
    }
    auto* presenterBus = static_cast<PresenterBus*>(self);
    presenterBus->wakeNoLaterThan(presenterBus->events_->notifyAnswered(call, shownBy(message)));
    return 0;
  }

  static int onNameOwnerChanged(sd_bus_message* signal, void* self, sd_bus_error*) {
    // Only the bus itself speaks as org.freedesktop.DBus.
    if (senderOf(signal) != kBusName) return 0;
    const char* name = nullptr;
    const char* oldOwner = nullptr;
    const char* newOwner = nullptr;
    if (sd_bus_message_read(signal, "sss", &name, &oldOwner, &newOwner) < 0) return 0;
    auto* presenterBus = static_cast<PresenterBus*>(self);
    presenterBus->wakeNoLaterThan(
        presenterBus->events_->nameOwnerChanged(name, oldOwner, newOwner));
    return 0;
  }

  // Reload: the pass runs from the timer, so that a burst of calls makes one pass.
  static int onReload(sd_bus_message* call, void* self, sd_bus_error*) {
    static_cast<PresenterBus*>(self)->wakeAt(0);
    return sd_bus_reply_method_return(call, "");
  }

  // The signals are read only in the form the protocol gives them: another form is not theirs.
  static int onActionInvoked(sd_bus_message* signal, void* self, sd_bus_error*) {
    std::uint32_t id = 0;
    const char* action = nullptr;
    if (!sd_bus_message_has_signature(signal, "us") ||
        sd_bus_message_read(signal, "us", &id, &action) < 0) {
      return 0;
    }
    static_cast<PresenterBus*>(self)->events_->actionInvoked(senderOf(signal), id, action);
    return 0;
  }

  static int onActivationToken(sd_bus_message* signal, void* self, sd_bus_error*) {
    std::uint32_t id = 0;
    const char* token = nullptr;
    if (!sd_bus_message_has_signature(signal, "us") ||
        sd_bus_message_read(signal, "us", &id, &token) < 0) {
      return 0;
    }
    static_cast<PresenterBus*>(self)->events_->activationToken(senderOf(signal), id, token);
    return 0;
  }

  static int onClosed(sd_bus_message* signal, void* self, sd_bus_error*) {
    std::uint32_t id = 0;
    std::uint32_t reason = 0;
    if (!sd_bus_message_has_signature(signal, "uu") ||
        sd_bus_message_read(signal, "uu", &id, &reason) < 0) {
      return 0;
    }
    auto* presenterBus = static_cast<PresenterBus*>(self);
    presenterBus->wakeNoLaterThan(
        presenterBus->events_->notificationClosed(senderOf(signal), id, reason));
    return 0;
  }

  // A change in the state file's folder: the file replaced by another process (an agent run
  // without a bus, which cannot say so) brings a pass, as a Reload does.
  static int onStateFolder(sd_event_source*, const struct inotify_event* event, void* self) {
    auto* presenterBus = static_cast<PresenterBus*>(self);
    if (event->len > 0 && presenterBus->stateFileName_ == event->name) presenterBus->wakeAt(0);
    return 0;
  }

  static const sd_bus_vtable kVtable[];
};

const sd_bus_vtable PresenterBus::Connection::kVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD(kPresenterReloadMethod, "", "", &PresenterBus::Connection::onReload,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END};

PresenterBus::PresenterBus(Logger& logger)
    : logger_(logger), connection_(std::make_unique<Connection>()) {}

PresenterBus::~PresenterBus() = default;

Status PresenterBus::run(DesktopEvents& events, const std::string& statePath) {
  events_ = &events;
  Connection& c = *connection_;
  sd_event* rawEvent = nullptr;
  sd_bus* rawBus = nullptr;
  int r = sd_event_new(&rawEvent);
  c.event.reset(rawEvent);
  if (r < 0) return fail("cannot make the event loop", r);
  r = sd_bus_open_user(&rawBus);
  c.bus.reset(rawBus);
  if (r < 0) return fail("cannot connect to the session bus", r);
  if ((r = sd_bus_attach_event(c.bus.get(), c.event.get(), SD_EVENT_PRIORITY_NORMAL)) < 0 ||
      (r = sd_bus_set_exit_on_disconnect(c.bus.get(), 1)) < 0) {
    return fail("cannot run the session bus in the event loop", r);
  }
  // Signals from anyone; the presenter looks at the sender.
  if ((r = sd_bus_match_signal(c.bus.get(), nullptr, nullptr, kServerPath, kServerInterface,
                               "ActionInvoked", &Connection::onActionInvoked, this)) < 0 ||
      (r = sd_bus_match_signal(c.bus.get(), nullptr, nullptr, kServerPath, kServerInterface,
                               "NotificationClosed", &Connection::onClosed, this)) < 0 ||
      (r = sd_bus_match_signal(c.bus.get(), nullptr, nullptr, kServerPath, kServerInterface,
                               "ActivationToken", &Connection::onActivationToken, this)) < 0) {
    return fail("cannot listen to the notification server", r);
  }
  if ((r = sd_bus_match_signal(c.bus.get(), nullptr, kBusName, "/org/freedesktop/DBus", kBusName,
                               "NameOwnerChanged", &Connection::onNameOwnerChanged, this)) < 0 ||
      (r = sd_bus_add_filter(c.bus.get(), nullptr, &Connection::onMessage, this)) < 0) {
    return fail("cannot listen to the bus", r);
  }
  if ((r = sd_bus_add_object_vtable(c.bus.get(), nullptr, kPresenterObjectPath, kPresenterInterface,
                                    Connection::kVtable, this)) < 0) {
    return fail("cannot offer the presenter's object", r);
  }
  r = sd_bus_request_name(c.bus.get(), kPresenterBusName, 0);
  if (r == -EEXIST) {
    return Error{kPresenterErrorDomain, kPresenterNameTakenCode,
                 std::string("another presenter owns ") + kPresenterBusName};
  }
  if (r < 0) return fail(std::string("cannot own ") + kPresenterBusName, r);
  // So that the agent finds out without the bus that a presenter runs (presenter_lock.h): held
  // until this process ends.
  std::optional<PresenterLock> running;
  if (const auto lock = presenterLockPath(SessionBusEnvironment::fromProcess().runtimeDir)) {
    ErrorOr<PresenterLock> held = PresenterLock::hold(*lock);
    if (held) {
      running.emplace(std::move(held).value());
    } else {
      logger_.log(LogLevel::kInfo, held.error().description +
                                       ": the agent asks over the session bus whether one runs");
    }
  }
  if ((r = sd_event_add_time(c.event.get(), &c.timer, CLOCK_REALTIME, 0, 1000, &Connection::onTimer,
                             this)) < 0) {
    return fail("cannot make the timer", r);
  }
  sd_id128_t busId{};
  if ((r = sd_bus_get_bus_id(c.bus.get(), &busId)) < 0) return fail("cannot read the bus's id", r);
  char busIdText[SD_ID128_STRING_MAX] = {};
  busId_ = sd_id128_to_string(busId, busIdText);
  // Without the watch the presenter still passes at every fire time, on Reload and hourly.
  const std::string folder = deletingLastPathComponent(statePath);
  stateFileName_ = lastComponent(statePath);
  if ((r = sd_event_add_inotify(c.event.get(), nullptr, folder.c_str(),
                                IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE,
                                &Connection::onStateFolder, this)) < 0) {
    logger_.log(LogLevel::kInfo, "cannot watch " + folder + " for changes (" + std::strerror(-r) +
                                     "): a reminder added without a session bus is shown at the "
                                     "presenter's next pass");
  }
  logger_.log(LogLevel::kInfo, "presenting the notifications of " + statePath + " on the desktop");
  // The first pass shows what fell due while no presenter ran.
  wakeAt(0);
  r = sd_event_loop(c.event.get());
  sd_event_source_unref(c.timer);
  c.timer = nullptr;
  if (timerFailure_ < 0) return fail("cannot arm the timer of the next pass", timerFailure_);
  if (r < 0) return fail("the event loop failed", r);
  logger_.log(LogLevel::kInfo, "the session bus went away; the presenter ends");
  return Status::Ok();
}

Error PresenterBus::fail(const std::string& what, int r) {
  std::string message = what + ": " + std::strerror(-r);
  logger_.log(LogLevel::kError, message);
  return Error{kPosixErrorDomain, -r, std::move(message)};
}

void PresenterBus::wakeAt(std::int64_t atMs) {
  if (timerFailure_ < 0) return;
  const int r = armPresenterTimer(connection_->timer, atMs);
  if (r >= 0) {
    armedAtMs_ = atMs;
    return;
  }
  timerFailure_ = r;
  armedAtMs_.reset();
  logger_.log(LogLevel::kError, std::string("cannot arm the timer of the next pass: ") +
                                    std::strerror(-r) + "; the presenter ends");
  sd_event_exit(connection_->event.get(), EXIT_FAILURE);
}

void PresenterBus::wakeNoLaterThan(std::optional<std::int64_t> atMs) {
  if (atMs && (!armedAtMs_ || *atMs < *armedAtMs_)) wakeAt(*atMs);
}

int armPresenterTimer(sd_event_source* timer, std::int64_t atMs) {
  // 0 would mean "disabled" to some versions of sd-event, and USEC_INFINITY "never": any time in
  // the past fires at once, and sd-event's last time is centuries away.
  constexpr std::uint64_t kLast = std::numeric_limits<std::uint64_t>::max() - 1;
  const std::uint64_t usec = atMs <= 0 ? 1
                             : static_cast<std::uint64_t>(atMs) > kLast / 1000
                                 ? kLast
                                 : static_cast<std::uint64_t>(atMs) * 1000;
  int r = sd_event_source_set_time(timer, usec);
  if (r >= 0) r = sd_event_source_set_enabled(timer, SD_EVENT_ONESHOT);
  return r;
}

std::string PresenterBus::busId() { return busId_; }

Status PresenterBus::askCapabilities() {
  MessagePtr call;
  int r = newServerCall(connection_->bus.get(), kServerName, "GetCapabilities", call);
  if (r >= 0) {
    r = sd_bus_call_async(connection_->bus.get(), nullptr, call.get(), &Connection::onCapabilities,
                          this, kServerCallTimeoutUs);
  }
  if (r < 0) return Error{kNotificationServerErrorDomain, -r, std::strerror(-r)};
  return Status::Ok();
}

ErrorOr<std::uint64_t> PresenterBus::notify(const DesktopNotification& notification,
                                            const std::string& server) {
  MessagePtr call;
  int r = newServerCall(connection_->bus.get(), server.empty() ? kServerName : server.c_str(),
                        "Notify", call);
  sd_bus_message* m = call.get();
  if (r >= 0) {
    r = sd_bus_message_append(m, "susss", kDesktopAppName, notification.replacesId,
                              notification.appIcon.c_str(), notification.summary.c_str(),
                              notification.body.c_str());
  }
  if (r >= 0) r = sd_bus_message_open_container(m, 'a', "s");
  for (const std::string& action : notification.actions) {
    if (r >= 0) r = sd_bus_message_append(m, "s", action.c_str());
  }
  if (r >= 0) r = sd_bus_message_close_container(m);
  if (r >= 0) r = sd_bus_message_open_container(m, 'a', "{sv}");
  for (const auto& [key, value] : notification.hints) {
    if (r >= 0) r = sd_bus_message_append(m, "{sv}", key.c_str(), "s", value.c_str());
  }
  if (r >= 0 && notification.suppressSound) {
    r = sd_bus_message_append(m, "{sv}", "suppress-sound", "b", 1);
  }
  if (r >= 0) r = sd_bus_message_close_container(m);
  if (r >= 0) r = sd_bus_message_append(m, "i", notification.expireTimeoutMs);
  // Answered through onNotifyAnswer; the slot belongs to the connection.
  if (r >= 0) {
    r = sd_bus_call_async(connection_->bus.get(), nullptr, m, &Connection::onNotifyAnswer, this,
                          kServerCallTimeoutUs);
  }
  std::uint64_t cookie = 0;
  if (r >= 0) r = sd_bus_message_get_cookie(m, &cookie);
  if (r < 0) return Error{kNotificationServerErrorDomain, -r, std::strerror(-r)};
  return cookie;
}

Status PresenterBus::close(const ServerNotification& shown) {
  MessagePtr call;
  int r = newServerCall(connection_->bus.get(), shown.server.c_str(), "CloseNotification", call);
  if (r >= 0) r = sd_bus_message_append(call.get(), "u", shown.id);
  if (r >= 0) {
    r = sd_bus_call_async(connection_->bus.get(), nullptr, call.get(), &Connection::onCloseAnswer,
                          this, kServerCallTimeoutUs);
  }
  if (r < 0) return Error{kNotificationServerErrorDomain, -r, std::strerror(-r)};
  return Status::Ok();
}

}  // namespace quorvel
