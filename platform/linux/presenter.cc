#include "platform/linux/presenter.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <thread>
#include <utility>

#include "base/paths.h"
#include "base/time.h"
#include "platform/linux/desktop_entry_launcher.h"
#include "platform/linux/desktop_notification.h"
#include "platform/linux/presenter_bus.h"
#include "platform/local/click.h"
#include "platform/posix/spawn.h"

namespace quorvel {

namespace {

// The state is read again at least this often, so that a clock that jumps cannot make the timer
// sleep far past a fire time; a state that cannot be read is tried again after a minute.
constexpr std::int64_t kLongestWaitMs = 60 * 60 * 1000;
constexpr std::int64_t kRetryMs = 60 * 1000;

// `atMs` + `ms` (ms >= 0), held at the latest time.
std::int64_t laterBy(std::int64_t atMs, std::int64_t ms) {
  return atMs > std::numeric_limits<std::int64_t>::max() - ms
             ? std::numeric_limits<std::int64_t>::max()
             : atMs + ms;
}

// Reaps a started agent without holding up the loop.
void reapInBackground(pid_t pid, std::string program) {
  std::thread([pid, program = std::move(program)] { (void)waitForChild(pid, program); }).detach();
}

}  // namespace

DesktopPresenter::DesktopPresenter(NotificationServer& server, CenterStore& store,
                                   FileSystem& files, Clock& clock, Logger& logger,
                                   std::string agentPath,
                                   std::vector<std::string> applicationFolders)
    : server_(server),
      store_(store),
      files_(files),
      clock_(clock),
      logger_(logger),
      agentPath_(std::move(agentPath)),
      applicationFolders_(std::move(applicationFolders)) {}

std::int64_t DesktopPresenter::nowMs() {
  return millisecondsFromSeconds(clock_.secondsSinceEpoch());
}

std::int64_t DesktopPresenter::nextPassAt(std::int64_t atMs) {
  return std::min(atMs, laterBy(nowMs(), kLongestWaitMs));
}

std::int64_t DesktopPresenter::retryAt() { return laterBy(nowMs(), kRetryMs); }

bool DesktopPresenter::onDesktop(const Entry& entry) const {
  return std::any_of(shown_.begin(), shown_.end(),
                     [&](const Shown& shown) { return shown.entry == entry; });
}

bool DesktopPresenter::awaitingAnswer(const Entry& entry) const {
  return std::any_of(calls_.begin(), calls_.end(), [&](const auto& call) {
    return !call.second.noReply && call.second.entry == entry;
  });
}

std::int64_t DesktopPresenter::passDue() {
  const std::int64_t now = nowMs();
  DesktopWork work;
  CenterState after;
  Status saved = store_.update([&](CenterState& state) {
    work = takeDesktopWork(state, now);
    bool changed = work.changed;
    // Shown by this presenter, but the mark could not be written then.
    for (const Shown& shown : shown_) {
      if (!shown.recorded) {
        changed =
            markDesktopHandled(state, shown.entry.identifier, shown.entry.fireAtMs) || changed;
      }
    }
    after = state;
    return changed;
  });
  if (!saved) {
    logger_.log(LogLevel::kError,
                "cannot update the notification centre's state: " + saved.error().description);
    return retryAt();
  }
  for (Shown& shown : shown_) shown.recorded = true;
  for (const std::string& identifier : work.passedOver) {
    logger_.log(LogLevel::kInfo, "not shown, fell due more than 24 hours ago: " + identifier);
  }
  std::erase_if(shown_, [&](const Shown& shown) {
    if (findDelivered(after, shown.entry.identifier, shown.entry.fireAtMs) != nullptr) return false;
    close(shown.onServer, shown.entry.identifier);
    return true;
  });

  std::vector<StoredNotification> toShow;
  for (const StoredNotification& entry : work.toShow) {
    const Entry key{entry.request.identifier, entry.fireAtMs};
    if (!onDesktop(key) && !awaitingAnswer(key)) toShow.push_back(entry);
  }
  bool retry = false;
  if (!toShow.empty()) {
    const ErrorOr<std::vector<std::string>> capabilities = server_.capabilities();
    if (!capabilities) {
      // The server is not there (yet), or does not answer: Notify would fare no better.
      logger_.log(LogLevel::kError, "cannot ask the notification server for its capabilities: " +
                                        capabilities.error().description + "; " +
                                        std::to_string(toShow.size()) +
                                        " notification(s) wait to be shown");
      retry = true;
    } else {
      auto announces = [&](std::string_view capability) {
        return std::find(capabilities.value().begin(), capabilities.value().end(), capability) !=
               capabilities.value().end();
      };
      const bool markup = announces("body-markup");
      const bool actions = announces("actions");
      const std::string icon = hostIcon();
      for (const StoredNotification& entry : toShow) {
        const NotificationCategory* category =
            actions ? categoryOf(after, entry.request.content) : nullptr;
        retry =
            !send(entry, markup, icon,
                  category != nullptr ? category->actions : std::vector<NotificationAction>{}) ||
            retry;
      }
    }
  }
  const std::int64_t next =
      nextPassAt(work.nextFireAtMs.value_or(std::numeric_limits<std::int64_t>::max()));
  return retry ? std::min(next, retryAt()) : next;
}

std::string DesktopPresenter::hostIcon() {
  std::string problem;
  std::string icon;
  for (const std::string& folder : applicationFolders_) {
    const std::string path = appendingPathComponent(folder, kHostDesktopEntryName);
    const ErrorOr<std::string> bytes = files_.readFile(path, kMaxDesktopEntryBytes);
    if (!bytes && bytes.error().notFound()) continue;
    if (!bytes) {
      problem = "cannot read " + path + ": " + bytes.error().description;
    } else if (ErrorOr<std::string> read = desktopEntryIcon(bytes.value()); !read) {
      problem = path + ": " + read.error().description;
    } else {
      icon = read.value();
    }
    break;
  }
  if (!problem.empty() && problem != iconProblem_) {
    logger_.log(LogLevel::kInfo, "notifications are shown without the host's icon: " + problem);
  }
  iconProblem_ = problem;
  return icon;
}

bool DesktopPresenter::send(const StoredNotification& entry, bool markup, const std::string& icon,
                            const std::vector<NotificationAction>& actions) {
  const DesktopNotification notification =
      desktopNotificationFor(entry.request.content, markup, icon, actions);
  const ErrorOr<std::uint64_t> call = server_.notify(notification);
  if (!call) {
    logger_.log(LogLevel::kError, "cannot show " + entry.request.identifier +
                                      " on the desktop: " + call.error().description);
    return false;
  }
  // The keys as sent, the default action's left out.
  std::vector<std::string> keys;
  for (std::size_t key = 2; key < notification.actions.size(); key += 2) {
    keys.push_back(notification.actions[key]);
  }
  calls_[call.value()] =
      Call{Entry{entry.request.identifier, entry.fireAtMs}, false, std::move(keys)};
  return true;
}

std::optional<std::int64_t> DesktopPresenter::notifyAnswered(
    std::uint64_t call, const ErrorOr<ServerNotification>& answer) {
  auto found = calls_.find(call);
  if (found == calls_.end() || (!answer && found->second.noReply)) {
    if (logger_.debugEnabled()) {
      logger_.log(LogLevel::kDebug, "ignored an answer to call " + std::to_string(call) +
                                        ": no Notify call of this presenter awaits it");
    }
    return std::nullopt;
  }
  const Entry entry = found->second.entry;
  if (!answer) {
    logger_.log(LogLevel::kError, "cannot show " + entry.identifier +
                                      " on the desktop: " + answer.error().description);
    if (answer.error().code != kNotifyNoReplyCode) {
      calls_.erase(found);
    } else {
      // Its reply may still come: remembered, the oldest such calls first forgotten.
      found->second.noReply = true;
      std::size_t waiting = 0;
      for (auto each = calls_.end(); each != calls_.begin();) {
        --each;
        if (!each->second.noReply) continue;
        if (++waiting > kLateNotifyCallsKept) each = calls_.erase(each);
      }
    }
    return retryAt();
  }
  const bool late = found->second.noReply;
  std::vector<std::string> actions = std::move(found->second.actions);
  calls_.erase(found);
  accept(entry, answer.value(), late, std::move(actions));
  return std::nullopt;
}

void DesktopPresenter::accept(const Entry& entry, const ServerNotification& onServer, bool late,
                              std::vector<std::string> actions) {
  const std::string where = onServer.server + " #" + std::to_string(onServer.id);
  if (late) {
    logger_.log(LogLevel::kInfo,
                "the notification server answered late: " + entry.identifier + " is " + where);
  }
  if (onDesktop(entry)) {
    logger_.log(LogLevel::kInfo,
                entry.identifier + " is on the desktop already: closing " + where + " again");
    close(onServer, entry.identifier);
    return;
  }
  bool withdrawn = false;
  const Status saved = store_.update([&](CenterState& state) {
    withdrawn = findDelivered(state, entry.identifier, entry.fireAtMs) == nullptr;
    return markDesktopHandled(state, entry.identifier, entry.fireAtMs);
  });
  if (!saved) {
    logger_.log(LogLevel::kError,
                "cannot record that " + entry.identifier +
                    " was shown (the next pass does): " + saved.error().description);
  } else if (withdrawn) {
    logger_.log(LogLevel::kInfo,
                entry.identifier + " was withdrawn while it was being shown: closing " + where);
    close(onServer, entry.identifier);
    return;
  }
  if (onServer.id == 0) {
    logger_.log(LogLevel::kInfo, "the notification server " + onServer.server +
                                     " gave no id (0) to " + entry.identifier +
                                     ": clicks on it are not told apart and not acted on");
    return;
  }
  std::erase_if(shown_, [&](const Shown& older) {
    if (older.onServer != onServer) return false;
    logger_.log(LogLevel::kInfo, "the notification server gave " + where + " to " +
                                     entry.identifier + " as well as to " + older.entry.identifier +
                                     ": a click on it goes to " + entry.identifier);
    return true;
  });
  shown_.push_back(Shown{onServer, entry, saved.ok(), false, std::move(actions)});
  if (logger_.debugEnabled()) {
    logger_.log(LogLevel::kDebug, "showed " + entry.identifier + " as " + where);
  }
  applyHeld(onServer);
}

bool DesktopPresenter::hold(std::string_view sender, std::uint32_t id, std::string_view action) {
  const std::int64_t now = nowMs();
  std::erase_if(held_, [&](const HeldSignal& held) {
    return held.atMs < now - kServerCallTimeLimitMs || held.atMs > now;
  });
  const bool answerDue = std::any_of(calls_.begin(), calls_.end(),
                                     [](const auto& call) { return !call.second.noReply; });
  if (sender.empty() || !answerDue) return false;
  const auto fromSender = std::count_if(
      held_.begin(), held_.end(), [&](const HeldSignal& held) { return held.sender == sender; });
  if (static_cast<std::size_t>(fromSender) >= kHeldSignalsPerSender) {
    held_.erase(std::find_if(held_.begin(), held_.end(),
                             [&](const HeldSignal& held) { return held.sender == sender; }));
  }
  held_.push_back(HeldSignal{std::string(sender), id, std::string(action), now});
  if (logger_.debugEnabled()) {
    logger_.log(LogLevel::kDebug, "held ActionInvoked for #" + std::to_string(id) + " from " +
                                      std::string(sender) + " until a Notify answer names it");
  }
  return true;
}

void DesktopPresenter::applyHeld(const ServerNotification& onServer) {
  const std::int64_t now = nowMs();
  std::vector<HeldSignal> due;
  std::erase_if(held_, [&](const HeldSignal& held) {
    if (held.atMs < now - kServerCallTimeLimitMs || held.atMs > now) return true;
    if (held.sender != onServer.server || held.id != onServer.id) return false;
    due.push_back(held);
    return true;
  });
  for (const HeldSignal& held : due) actionInvoked(held.sender, held.id, held.action);
}

void DesktopPresenter::close(const ServerNotification& onServer, const std::string& identifier) {
  const Status closed = server_.close(onServer);
  if (!closed && logger_.debugEnabled()) {
    logger_.log(LogLevel::kDebug, "cannot close " + identifier + ": " + closed.error().description);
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
    // Its Notify answer may still be on its way.
    if (!hold(sender, id, action) && logger_.debugEnabled()) {
      logger_.log(LogLevel::kDebug, "ignored ActionInvoked for #" + std::to_string(id) + " from " +
                                        (sender.empty() ? std::string("?") : std::string(sender)) +
                                        ": not a notification this presenter showed there");
    }
    return;
  }
  const bool offered =
      action == kDesktopDefaultAction ||
      std::find(shown->actions.begin(), shown->actions.end(), action) != shown->actions.end();
  if (offered) {
    if (shown->clicked) {
      // A server that keeps a notification acted on, or sends the signal twice.
      logger_.log(LogLevel::kInfo,
                  (action == kDesktopDefaultAction
                       ? "click on " + shown->entry.identifier
                       : "action " + std::string(action) + " on " + shown->entry.identifier) +
                      " ignored: it was clicked already");
      return;
    }
    shown->clicked = respond(
        *shown, action == kDesktopDefaultAction ? kDefaultActionIdentifier : std::string(action));
  }
  // Acted on: it is not meant to stay (no "resident" hint). A server that closed it already
  // answers with an error, which close() leaves at debug level.
  close(shown->onServer, shown->entry.identifier);
}

void DesktopPresenter::notificationClosed(std::string_view sender, std::uint32_t id) {
  auto shown = signalled(sender, id);
  if (shown != shown_.end()) shown_.erase(shown);
}

std::optional<std::int64_t> DesktopPresenter::nameOwnerChanged(std::string_view name,
                                                               std::string_view /*oldOwner*/,
                                                               std::string_view newOwner) {
  if (name == kNotificationServerName) {
    if (newOwner.empty()) return std::nullopt;
    logger_.log(LogLevel::kInfo,
                "the notification server is " + std::string(newOwner) + ": a pass is due");
    return nowMs();
  }
  // A connection that left the bus: what it showed is gone with it, and its ids mean nothing.
  if (name.starts_with(':') && newOwner.empty()) {
    const std::size_t gone =
        std::erase_if(shown_, [&](const Shown& shown) { return shown.onServer.server == name; });
    if (gone > 0) {
      logger_.log(LogLevel::kInfo, "the notification server " + std::string(name) +
                                       " left the bus; forgot the " + std::to_string(gone) +
                                       " notification(s) it showed");
    }
  }
  return std::nullopt;
}

// A click or another action: the response waits in the state file for the agent, which is started
// to take it.
bool DesktopPresenter::respond(const Shown& shown, const std::string& actionIdentifier) {
  const std::string& identifier = shown.entry.identifier;
  const ErrorOr<ClickOutcome> clicked = recordClickAndStartAgent(
      [this](const std::function<bool(CenterState&)>& change) { return store_.update(change); },
      [&](const CenterState& state) {
        return findDelivered(state, identifier, shown.entry.fireAtMs);
      },
      agentPath_, actionIdentifier);
  if (!clicked) {
    logger_.log(LogLevel::kError,
                "cannot record the click on " + identifier + ": " + clicked.error().description);
    return false;
  }
  if (!clicked.value().recorded) {
    logger_.log(LogLevel::kInfo, "click on " + identifier + " ignored: it is no longer delivered");
    return false;
  }
  const ErrorOr<pid_t>& started = clicked.value().agent;
  if (!started) {
    logger_.log(LogLevel::kError,
                "click on " + identifier + " recorded, but " + started.error().description);
    return true;
  }
  reapInBackground(started.value(), agentPath_);
  logger_.log(LogLevel::kInfo, (actionIdentifier == kDefaultActionIdentifier
                                    ? "click on " + identifier
                                    : "action " + actionIdentifier + " on " + identifier) +
                                   ": started " + agentPath_);
  return true;
}

Status runPresenter(const PresenterArguments& arguments, const PresenterContext& context) {
  if (!context.stateDirectory) return context.stateDirectory.error();
  if (!context.files.isExecutableFile(arguments.agentPath)) {
    return Error{kPresenterErrorDomain, kPresenterAgentNotExecutableCode,
                 "the agent \"" + arguments.agentPath + "\" is not an executable file"};
  }
  CenterStore store(context.stateDirectory, context.files, context.clock, &context.logger);
  // A user who never used the host (the autostart entry runs for everybody at login): nothing to
  // show, and nothing is made in the home folder. The first notification the agent schedules
  // writes the state and starts a presenter over the bus.
  if (!context.files.fileExists(store.statePath())) {
    return Error{kPresenterErrorDomain, kPresenterNoStateCode,
                 "nothing to present: no notification centre state at " + store.statePath()};
  }
  PresenterBus bus(context.logger);
  DesktopPresenter presenter(bus, store, context.files, context.clock, context.logger,
                             arguments.agentPath, context.applicationFolders);
  return bus.run(presenter, store.statePath());
}

}  // namespace quorvel
