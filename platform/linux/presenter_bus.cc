#include "platform/linux/presenter_bus.h"

#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include "platform/linux/bus_presenter_wakeup.h"
#include "platform/local/command_table.h"

namespace quorvel {

namespace {

constexpr const char* kServerName = "org.freedesktop.Notifications";
constexpr const char* kServerPath = "/org/freedesktop/Notifications";
constexpr const char* kServerInterface = "org.freedesktop.Notifications";
constexpr std::uint64_t kServerCallTimeoutUs = 10'000'000;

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

// The sender of a message, empty when it names none.
std::string_view senderOf(sd_bus_message* message) {
  const char* sender = sd_bus_message_get_sender(message);
  return sender == nullptr ? std::string_view() : std::string_view(sender);
}

}  // namespace

struct PresenterBus::Connection {
  // Declared before the bus, so that the bus is closed first.
  std::unique_ptr<sd_event, EventUnref> event;
  std::unique_ptr<sd_bus, BusClose> bus;
  sd_event_source* timer = nullptr;

  static int onTimer(sd_event_source*, std::uint64_t, void* self) {
    auto* presenterBus = static_cast<PresenterBus*>(self);
    presenterBus->wakeAt(presenterBus->events_->passDue());
    return 0;
  }

  // Reload: the pass runs from the timer, so that a burst of calls makes one pass.
  static int onReload(sd_bus_message* call, void* self, sd_bus_error*) {
    static_cast<PresenterBus*>(self)->wakeAt(0);
    return sd_bus_reply_method_return(call, "");
  }

  static int onActionInvoked(sd_bus_message* signal, void* self, sd_bus_error*) {
    std::uint32_t id = 0;
    const char* action = nullptr;
    if (sd_bus_message_read(signal, "us", &id, &action) < 0) return 0;
    static_cast<PresenterBus*>(self)->events_->actionInvoked(senderOf(signal), id, action);
    return 0;
  }

  static int onClosed(sd_bus_message* signal, void* self, sd_bus_error*) {
    std::uint32_t id = 0;
    std::uint32_t reason = 0;
    if (sd_bus_message_read(signal, "uu", &id, &reason) < 0) return 0;
    static_cast<PresenterBus*>(self)->events_->notificationClosed(senderOf(signal), id);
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

int PresenterBus::run(DesktopEvents& events, const std::string& statePath, std::ostream& err) {
  events_ = &events;
  Connection& c = *connection_;
  sd_event* rawEvent = nullptr;
  sd_bus* rawBus = nullptr;
  int r = sd_event_new(&rawEvent);
  c.event.reset(rawEvent);
  if (r < 0) return fail(err, "cannot make the event loop", r);
  r = sd_bus_open_user(&rawBus);
  c.bus.reset(rawBus);
  if (r < 0) return fail(err, "cannot connect to the session bus", r);
  if ((r = sd_bus_attach_event(c.bus.get(), c.event.get(), SD_EVENT_PRIORITY_NORMAL)) < 0 ||
      (r = sd_bus_set_exit_on_disconnect(c.bus.get(), 1)) < 0) {
    return fail(err, "cannot run the session bus in the event loop", r);
  }
  // Signals from anyone; the presenter looks at the sender.
  if ((r = sd_bus_match_signal(c.bus.get(), nullptr, nullptr, kServerPath, kServerInterface,
                               "ActionInvoked", &Connection::onActionInvoked, this)) < 0 ||
      (r = sd_bus_match_signal(c.bus.get(), nullptr, nullptr, kServerPath, kServerInterface,
                               "NotificationClosed", &Connection::onClosed, this)) < 0) {
    return fail(err, "cannot listen to the notification server", r);
  }
  if ((r = sd_bus_add_object_vtable(c.bus.get(), nullptr, kPresenterObjectPath, kPresenterInterface,
                                    Connection::kVtable, this)) < 0) {
    return fail(err, "cannot offer the presenter's object", r);
  }
  r = sd_bus_request_name(c.bus.get(), kPresenterBusName, 0);
  if (r == -EEXIST) {
    err << "quorvel-notifications-center: another presenter owns " << kPresenterBusName << "\n";
    return kCenterCommandOk;
  }
  if (r < 0) return fail(err, std::string("cannot own ") + kPresenterBusName, r);
  if ((r = sd_event_add_time(c.event.get(), &c.timer, CLOCK_REALTIME, 0, 1000, &Connection::onTimer,
                             this)) < 0) {
    return fail(err, "cannot make the timer", r);
  }
  logger_.log(LogLevel::kInfo, "presenting the notifications of " + statePath + " on the desktop");
  // The first pass shows what fell due while no presenter ran.
  wakeAt(0);
  r = sd_event_loop(c.event.get());
  sd_event_source_unref(c.timer);
  c.timer = nullptr;
  if (r < 0) return fail(err, "the event loop failed", r);
  logger_.log(LogLevel::kInfo, "the session bus went away; the presenter ends");
  return kCenterCommandOk;
}

int PresenterBus::fail(std::ostream& err, const std::string& what, int r) {
  std::string message = what + ": " + std::strerror(-r);
  logger_.log(LogLevel::kError, message);
  err << "quorvel-notifications-center: serve: " << message << "\n";
  return kCenterCommandFailed;
}

void PresenterBus::wakeAt(std::int64_t atMs) {
  // 0 would mean "disabled" to some versions of sd-event; any time in the past fires at once.
  const std::uint64_t usec = atMs <= 0 ? 1 : static_cast<std::uint64_t>(atMs) * std::uint64_t{1000};
  sd_event_source_set_time(connection_->timer, usec);
  sd_event_source_set_enabled(connection_->timer, SD_EVENT_ONESHOT);
}

ErrorOr<std::vector<std::string>> PresenterBus::capabilities() {
  BusError error;
  sd_bus_message* raw = nullptr;
  int r = sd_bus_call_method(connection_->bus.get(), kServerName, kServerPath, kServerInterface,
                             "GetCapabilities", &error.error, &raw, "");
  MessagePtr reply(raw);
  if (r < 0) return error.toError(r);
  std::vector<std::string> out;
  char** capabilities = nullptr;
  if (sd_bus_message_read_strv(reply.get(), &capabilities) < 0) return out;
  for (char** each = capabilities; each != nullptr && *each != nullptr; ++each) {
    out.emplace_back(*each);
    free(*each);  // NOLINT: sd-bus hands out malloc'd strings
  }
  free(capabilities);  // NOLINT
  return out;
}

ErrorOr<ServerNotification> PresenterBus::notify(const DesktopNotification& notification) {
  sd_bus* bus = connection_->bus.get();
  sd_bus_message* raw = nullptr;
  int r = sd_bus_message_new_method_call(bus, &raw, kServerName, kServerPath, kServerInterface,
                                         "Notify");
  MessagePtr call(raw);
  sd_bus_message* m = call.get();
  if (r >= 0) {
    r = sd_bus_message_append(m, "susss", kDesktopAppName, std::uint32_t{0}, "",
                              notification.summary.c_str(), notification.body.c_str());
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
  if (r >= 0) r = sd_bus_message_close_container(m);
  if (r >= 0) r = sd_bus_message_append(m, "i", std::int32_t{-1});
  BusError error;
  sd_bus_message* rawReply = nullptr;
  if (r >= 0) r = sd_bus_call(bus, m, kServerCallTimeoutUs, &error.error, &rawReply);
  MessagePtr reply(rawReply);
  std::uint32_t id = 0;
  if (r >= 0) r = sd_bus_message_read(reply.get(), "u", &id);
  const char* server = r >= 0 ? sd_bus_message_get_sender(reply.get()) : nullptr;
  if (r < 0 || server == nullptr) return error.toError(r < 0 ? r : -EBADMSG);
  return ServerNotification{server, id};
}

Status PresenterBus::close(const ServerNotification& shown) {
  BusError error;
  int r = sd_bus_call_method(connection_->bus.get(), shown.server.c_str(), kServerPath,
                             kServerInterface, "CloseNotification", &error.error, nullptr, "u",
                             shown.id);
  if (r < 0) return error.toError(r);
  return Status::Ok();
}

}  // namespace quorvel
