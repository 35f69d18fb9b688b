#include "platform/linux/presenter.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <thread>
#include <utility>

#include "base/time.h"
#include "platform/linux/desktop_notification.h"
#include "platform/linux/presenter_bus.h"
#include "platform/local/click.h"
#include "platform/local/command_table.h"
#include "platform/posix/spawn.h"

namespace quorvel {

namespace {

// The state is read again at least this often, so that a clock that jumps cannot make the timer
// sleep far past a fire time; a state that cannot be read is tried again after a minute.
constexpr std::int64_t kLongestWaitMs = 60 * 60 * 1000;
constexpr std::int64_t kRetryMs = 60 * 1000;

// Reaps a started agent without holding up the loop.
void reapInBackground(pid_t pid, std::string program) {
  std::thread([pid, program = std::move(program)] { (void)waitForChild(pid, program); }).detach();
}

}  // namespace

DesktopPresenter::DesktopPresenter(NotificationServer& server, CenterStore& store, Clock& clock,
                                   Logger& logger, std::string agentPath)
    : server_(server),
      store_(store),
      clock_(clock),
      logger_(logger),
      agentPath_(std::move(agentPath)) {}

std::int64_t DesktopPresenter::nowMs() {
  return millisecondsFromSeconds(clock_.secondsSinceEpoch());
}

std::int64_t DesktopPresenter::nextPassAt(std::int64_t atMs) {
  const std::int64_t now = nowMs();
  if (now <= std::numeric_limits<std::int64_t>::max() - kLongestWaitMs) {
    atMs = std::min(atMs, now + kLongestWaitMs);
  }
  return atMs;
}

std::int64_t DesktopPresenter::passDue() {
  DesktopWork work;
  CenterState after;
  Status saved = store_.update([&](CenterState& state) {
    work = takeDesktopWork(state, nowMs());
    after = state;
    return work.changed;
  });
  if (!saved) {
    logger_.log(LogLevel::kError,
                "cannot update the notification centre's state: " + saved.error().description);
    return nextPassAt(nowMs() + kRetryMs);
  }
  for (const std::string& identifier : work.passedOver) {
    logger_.log(LogLevel::kInfo, "not shown, fell due more than 24 hours ago: " + identifier);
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
  return nextPassAt(work.nextFireAtMs.value_or(std::numeric_limits<std::int64_t>::max()));
}

bool DesktopPresenter::serverReadsBodyMarkup() {
  const ErrorOr<std::vector<std::string>> capabilities = server_.capabilities();
  if (!capabilities) {
    logger_.log(LogLevel::kError, "cannot ask the notification server for its capabilities: " +
                                      capabilities.error().description);
    return false;
  }
  return std::find(capabilities.value().begin(), capabilities.value().end(), "body-markup") !=
         capabilities.value().end();
}

void DesktopPresenter::show(const StoredNotification& entry, bool markup) {
  const ErrorOr<ServerNotification> shown =
      server_.notify(desktopNotificationFor(entry.request.content, markup));
  if (!shown) {
    logger_.log(LogLevel::kError, "cannot show " + entry.request.identifier +
                                      " on the desktop: " + shown.error().description);
    return;
  }
  shown_.push_back(Shown{shown.value(), entry.request.identifier, entry.fireAtMs});
  if (logger_.debugEnabled()) {
    logger_.log(LogLevel::kDebug, "showed " + entry.request.identifier + " as " +
                                      shown.value().server + " #" +
                                      std::to_string(shown.value().id));
  }
}

void DesktopPresenter::close(const Shown& shown) {
  const Status closed = server_.close(shown.onServer);
  if (!closed && logger_.debugEnabled()) {
    logger_.log(LogLevel::kDebug,
                "cannot close " + shown.identifier + ": " + closed.error().description);
  }
}

std::vector<DesktopPresenter::Shown>::iterator DesktopPresenter::signalled(std::string_view sender,
                                                                           std::uint32_t id) {
  if (sender.empty()) return shown_.end();
  return std::find_if(shown_.begin(), shown_.end(), [&](const Shown& shown) {
    return shown.onServer.id == id && shown.onServer.server == sender;
  });
}

void DesktopPresenter::actionInvoked(std::string_view sender, std::uint32_t id,
                                     std::string_view action) {
  auto shown = signalled(sender, id);
  if (shown == shown_.end()) {
    if (logger_.debugEnabled()) {
      logger_.log(LogLevel::kDebug, "ignored ActionInvoked for #" + std::to_string(id) + " from " +
                                        (sender.empty() ? std::string("?") : std::string(sender)) +
                                        ": not a notification this presenter showed there");
    }
    return;
  }
  if (action == kDesktopDefaultAction) respond(*shown);
}

void DesktopPresenter::notificationClosed(std::string_view sender, std::uint32_t id) {
  auto shown = signalled(sender, id);
  if (shown != shown_.end()) shown_.erase(shown);
}

// A click: the response waits in the state file for the agent, which is started to take it.
void DesktopPresenter::respond(const Shown& shown) {
  const ErrorOr<ClickOutcome> clicked = recordClickAndStartAgent(
      [this](const std::function<bool(CenterState&)>& change) { return store_.update(change); },
      [&](const CenterState& state) {
        return findDelivered(state, shown.identifier, shown.fireAtMs);
      },
      agentPath_);
  if (!clicked) {
    logger_.log(LogLevel::kError, "cannot record the click on " + shown.identifier + ": " +
                                      clicked.error().description);
    return;
  }
  if (!clicked.value().recorded) {
    logger_.log(LogLevel::kInfo,
                "click on " + shown.identifier + " ignored: it is no longer delivered");
    return;
  }
  const ErrorOr<pid_t>& started = clicked.value().agent;
  if (!started) {
    logger_.log(LogLevel::kError,
                "click on " + shown.identifier + " recorded, but " + started.error().description);
    return;
  }
  reapInBackground(started.value(), agentPath_);
  logger_.log(LogLevel::kInfo, "click on " + shown.identifier + ": started " + agentPath_);
}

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
  CenterStore store(context.stateDirectory, context.files, context.clock, &context.logger);
  PresenterBus bus(context.logger);
  DesktopPresenter presenter(bus, store, context.clock, context.logger, std::move(agent));
  return bus.run(presenter, store.statePath(), err);
}

}  // namespace quorvel
