#include "platform/linux/presenter.h"

#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>

#include "base/time.h"
#include "platform/linux/bus_presenter_wakeup.h"
#include "platform/linux/desktop_notification.h"
#include "platform/local/center_store.h"
#include "platform/local/click.h"
#include "platform/local/command_table.h"
#include "platform/posix/spawn.h"

namespace quorvel {

namespace {

constexpr const char* kServerName = "org.freedesktop.Notifications";
constexpr const char* kServerPath = "/org/freedesktop/Notifications";
constexpr const char* kServerInterface = "org.freedesktop.Notifications";
constexpr std::uint64_t kServerCallTimeoutUs = 10'000'000;
// The state is read again at least this often, so that a clock that jumps cannot make the timer
// sleep far past a fire time; a state that cannot be read is tried again after a minute.
constexpr std::int64_t kLongestWaitMs = 60 * 60 * 1000;
constexpr std::int64_t kRetryMs = 60 * 1000;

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
};

// Reaps a started agent without holding up the loop.
void reapInBackground(pid_t pid, std::string program) {
  std::thread([pid, program = std::move(program)] { (void)waitForChild(pid, program); }).detach();
}

class DesktopPresenter {
 public:
  DesktopPresenter(const PresenterContext& context, std::string agentPath)
      : context_(context),
        agentPath_(std::move(agentPath)),
        store_(context.stateDirectory, context.files, context.clock, &context.logger) {}

  int run(std::ostream& err) {
    sd_event* rawEvent = nullptr;
    sd_bus* rawBus = nullptr;
    int r = sd_event_new(&rawEvent);
    event_.reset(rawEvent);
    if (r < 0) return fail(err, "cannot make the event loop", r);
    r = sd_bus_open_user(&rawBus);
    bus_.reset(rawBus);
    if (r < 0) return fail(err, "cannot connect to the session bus", r);
    if ((r = sd_bus_attach_event(bus_.get(), event_.get(), SD_EVENT_PRIORITY_NORMAL)) < 0 ||
        (r = sd_bus_set_exit_on_disconnect(bus_.get(), 1)) < 0) {
      return fail(err, "cannot run the session bus in the event loop", r);
    }
    // Signals from anyone; onActionInvoked and onClosed look at the sender.
    if ((r = sd_bus_match_signal(bus_.get(), nullptr, nullptr, kServerPath, kServerInterface,
                                 "ActionInvoked", &DesktopPresenter::onActionInvoked, this)) < 0 ||
        (r = sd_bus_match_signal(bus_.get(), nullptr, nullptr, kServerPath, kServerInterface,
                                 "NotificationClosed", &DesktopPresenter::onClosed, this)) < 0) {
      return fail(err, "cannot listen to the notification server", r);
    }
    if ((r = sd_bus_add_object_vtable(bus_.get(), nullptr, kPresenterObjectPath,
                                      kPresenterInterface, kVtable, this)) < 0) {
      return fail(err, "cannot offer the presenter's object", r);
    }
    r = sd_bus_request_name(bus_.get(), kPresenterBusName, 0);
    if (r == -EEXIST) {
      err << "quorvel-notifications-center: another presenter owns " << kPresenterBusName << "\n";
      return kCenterCommandOk;
    }
    if (r < 0) return fail(err, std::string("cannot own ") + kPresenterBusName, r);
    if ((r = sd_event_add_time(event_.get(), &timer_, CLOCK_REALTIME, 0, 1000,
                               &DesktopPresenter::onTimer, this)) < 0) {
      return fail(err, "cannot make the timer", r);
    }
    context_.logger.log(LogLevel::kInfo, "presenting the notifications of " + store_.statePath() +
                                             " on the desktop");
    // The first pass shows what fell due while no presenter ran.
    scheduleAt(0);
    r = sd_event_loop(event_.get());
    sd_event_source_unref(timer_);
    if (r < 0) return fail(err, "the event loop failed", r);
    context_.logger.log(LogLevel::kInfo, "the session bus went away; the presenter ends");
    return kCenterCommandOk;
  }

 private:
  // A notification this presenter showed: the server's unique bus name and the id it returned.
  struct Shown {
    std::string server;
    std::uint32_t id = 0;
    std::string identifier;
    std::int64_t fireAtMs = 0;
  };

  int fail(std::ostream& err, const std::string& what, int r) {
    std::string message = what + ": " + std::strerror(-r);
    context_.logger.log(LogLevel::kError, message);
    err << "quorvel-notifications-center: serve: " << message << "\n";
    return kCenterCommandFailed;
  }

  std::int64_t nowMs() { return millisecondsFromSeconds(context_.clock.secondsSinceEpoch()); }

  // Arms the timer for `atMs` (wall clock), at the latest kLongestWaitMs from now.
  void scheduleAt(std::int64_t atMs) {
    const std::int64_t now = nowMs();
    if (now <= std::numeric_limits<std::int64_t>::max() - kLongestWaitMs) {
      atMs = std::min(atMs, now + kLongestWaitMs);
    }
    // 0 would mean "disabled" to some versions of sd-event; any time in the past fires at once.
    const std::uint64_t usec =
        atMs <= 0 ? 1 : static_cast<std::uint64_t>(atMs) * std::uint64_t{1000};
    sd_event_source_set_time(timer_, usec);
    sd_event_source_set_enabled(timer_, SD_EVENT_ONESHOT);
  }

  static int onTimer(sd_event_source*, std::uint64_t, void* self) {
    static_cast<DesktopPresenter*>(self)->pass();
    return 0;
  }

  // Reload: the pass runs from the timer, so that a burst of calls makes one pass.
  static int onReload(sd_bus_message* call, void* self, sd_bus_error*) {
    auto* presenter = static_cast<DesktopPresenter*>(self);
    presenter->scheduleAt(0);
    return sd_bus_reply_method_return(call, "");
  }

  void pass() {
    DesktopWork work;
    CenterState after;
    Status saved = store_.update([&](CenterState& state) {
      work = takeDesktopWork(state, nowMs());
      after = state;
      return work.changed;
    });
    if (!saved) {
      context_.logger.log(LogLevel::kError, "cannot update the notification centre's state: " +
                                                saved.error().description);
      scheduleAt(nowMs() + kRetryMs);
      return;
    }
    for (const std::string& identifier : work.passedOver) {
      context_.logger.log(LogLevel::kInfo,
                          "not shown, fell due more than 24 hours ago: " + identifier);
    }
    std::erase_if(shown_, [&](const Shown& shown) {
      if (findDelivered(after, shown.identifier, shown.fireAtMs) != nullptr) return false;
      close(shown);
      return true;
    });
    if (!work.toShow.empty()) {
      const bool markup = serverReadsBodyMarkup();
      for (const StoredNotification& entry : work.toShow) show(entry, markup);
    }
    scheduleAt(work.nextFireAtMs.value_or(std::numeric_limits<std::int64_t>::max()));
  }

  bool serverReadsBodyMarkup() {
    BusError error;
    sd_bus_message* raw = nullptr;
    int r = sd_bus_call_method(bus_.get(), kServerName, kServerPath, kServerInterface,
                               "GetCapabilities", &error.error, &raw, "");
    MessagePtr reply(raw);
    if (r < 0) {
      context_.logger.log(
          LogLevel::kError,
          "cannot ask the notification server for its capabilities: " + error.describe(r));
      return false;
    }
    char** capabilities = nullptr;
    if (sd_bus_message_read_strv(reply.get(), &capabilities) < 0) return false;
    bool markup = false;
    for (char** each = capabilities; each != nullptr && *each != nullptr; ++each) {
      if (std::string_view(*each) == "body-markup") markup = true;
      free(*each);  // NOLINT: sd-bus hands out malloc'd strings
    }
    free(capabilities);  // NOLINT
    return markup;
  }

  void show(const StoredNotification& entry, bool markup) {
    const DesktopNotification notification = desktopNotificationFor(entry.request.content, markup);
    sd_bus_message* raw = nullptr;
    int r = sd_bus_message_new_method_call(bus_.get(), &raw, kServerName, kServerPath,
                                           kServerInterface, "Notify");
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
    if (r >= 0) r = sd_bus_call(bus_.get(), m, kServerCallTimeoutUs, &error.error, &rawReply);
    MessagePtr reply(rawReply);
    std::uint32_t id = 0;
    if (r >= 0) r = sd_bus_message_read(reply.get(), "u", &id);
    const char* server = r >= 0 ? sd_bus_message_get_sender(reply.get()) : nullptr;
    if (r < 0 || server == nullptr) {
      context_.logger.log(LogLevel::kError,
                          "cannot show " + entry.request.identifier +
                              " on the desktop: " + error.describe(r < 0 ? r : -EBADMSG));
      return;
    }
    shown_.push_back(Shown{server, id, entry.request.identifier, entry.fireAtMs});
    if (context_.logger.debugEnabled()) {
      context_.logger.log(LogLevel::kDebug, "showed " + entry.request.identifier + " as " + server +
                                                " #" + std::to_string(id));
    }
  }

  // Sent to the server that showed it, by its unique name: a server that has restarted since
  // gave the id to none of ours, or to nobody.
  void close(const Shown& shown) {
    BusError error;
    int r = sd_bus_call_method(bus_.get(), shown.server.c_str(), kServerPath, kServerInterface,
                               "CloseNotification", &error.error, nullptr, "u", shown.id);
    if (r < 0 && context_.logger.debugEnabled()) {
      context_.logger.log(LogLevel::kDebug,
                          "cannot close " + shown.identifier + ": " + error.describe(r));
    }
  }

  // The shown notification a signal is about, when it comes from the server that showed it.
  std::vector<Shown>::iterator signalled(sd_bus_message* signal, std::uint32_t id) {
    const char* sender = sd_bus_message_get_sender(signal);
    if (sender == nullptr) return shown_.end();
    return std::find_if(shown_.begin(), shown_.end(), [&](const Shown& shown) {
      return shown.id == id && shown.server == sender;
    });
  }

  static int onActionInvoked(sd_bus_message* signal, void* self, sd_bus_error*) {
    auto* presenter = static_cast<DesktopPresenter*>(self);
    std::uint32_t id = 0;
    const char* action = nullptr;
    if (sd_bus_message_read(signal, "us", &id, &action) < 0) return 0;
    auto shown = presenter->signalled(signal, id);
    if (shown == presenter->shown_.end()) {
      if (presenter->context_.logger.debugEnabled()) {
        const char* sender = sd_bus_message_get_sender(signal);
        presenter->context_.logger.log(
            LogLevel::kDebug, std::string("ignored ActionInvoked for #") + std::to_string(id) +
                                  " from " + (sender ? sender : "?") +
                                  ": not a notification this presenter showed there");
      }
      return 0;
    }
    if (std::string_view(action) == kDesktopDefaultAction) presenter->respond(*shown);
    return 0;
  }

  static int onClosed(sd_bus_message* signal, void* self, sd_bus_error*) {
    auto* presenter = static_cast<DesktopPresenter*>(self);
    std::uint32_t id = 0;
    std::uint32_t reason = 0;
    if (sd_bus_message_read(signal, "uu", &id, &reason) < 0) return 0;
    auto shown = presenter->signalled(signal, id);
    if (shown != presenter->shown_.end()) presenter->shown_.erase(shown);
    return 0;
  }

  // A click: the response waits in the state file for the agent, which is started to take it.
  void respond(const Shown& shown) {
    const ErrorOr<ClickOutcome> clicked = recordClickAndStartAgent(
        [this](const std::function<bool(CenterState&)>& change) { return store_.update(change); },
        [&](const CenterState& state) {
          return findDelivered(state, shown.identifier, shown.fireAtMs);
        },
        agentPath_);
    if (!clicked) {
      context_.logger.log(LogLevel::kError, "cannot record the click on " + shown.identifier +
                                                ": " + clicked.error().description);
      return;
    }
    if (!clicked.value().recorded) {
      context_.logger.log(LogLevel::kInfo,
                          "click on " + shown.identifier + " ignored: it is no longer delivered");
      return;
    }
    const ErrorOr<pid_t>& started = clicked.value().agent;
    if (!started) {
      context_.logger.log(LogLevel::kError, "click on " + shown.identifier + " recorded, but " +
                                                started.error().description);
      return;
    }
    reapInBackground(started.value(), agentPath_);
    context_.logger.log(LogLevel::kInfo,
                        "click on " + shown.identifier + ": started " + agentPath_);
  }

  static const sd_bus_vtable kVtable[];

  const PresenterContext& context_;
  const std::string agentPath_;
  CenterStore store_;
  std::unique_ptr<sd_event, EventUnref> event_;
  std::unique_ptr<sd_bus, BusClose> bus_;
  sd_event_source* timer_ = nullptr;
  std::vector<Shown> shown_;
};

const sd_bus_vtable DesktopPresenter::kVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD(kPresenterReloadMethod, "", "", &DesktopPresenter::onReload,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END};

}  // namespace

int runPresenter(const std::vector<std::string>& arguments, const PresenterContext& context,
                 std::ostream& err) {
  std::string agent = context.defaultAgentPath;
  if (arguments.size() == 2 && arguments[0] == "--agent") {
    agent = arguments[1];
  } else if (!arguments.empty()) {
    err << "quorvel-notifications-center: usage: quorvel-notifications-center serve "
           "[--agent PATH]\n";
    return kCenterCommandUsageError;
  }
  if (!context.stateDirectory) {
    err << "quorvel-notifications-center: serve: " << context.stateDirectory.error().description
        << "\n";
    return kCenterCommandFailed;
  }
  if (!context.files.isExecutableFile(agent)) {
    err << "quorvel-notifications-center: serve: the agent \"" << agent
        << "\" is not an executable file\n";
    return kCenterCommandUsageError;
  }
  return DesktopPresenter(context, std::move(agent)).run(err);
}

}  // namespace quorvel
