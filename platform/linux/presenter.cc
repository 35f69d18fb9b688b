#include "platform/linux/presenter.h"

#include <algorithm>
#include <cstdlib>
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
    return !call.second.noReply && !call.second.updates && call.second.entry == entry;
  });
}

std::size_t DesktopPresenter::onCurrentServer() const {
  const auto held = std::count_if(shown_.begin(), shown_.end(), [&](const Shown& shown) {
    return current_ && shown.onServer.server == current_->name;
  });
  const auto sending = std::count_if(calls_.begin(), calls_.end(), [](const auto& call) {
    return !call.second.noReply && !call.second.updates;
  });
  return static_cast<std::size_t>(held + sending);
}

std::optional<std::size_t> DesktopPresenter::roomOnCurrentServer() const {
  if (!room_ || !current_ || room_->server != current_->name || room_->bus != server_.busId()) {
    return std::nullopt;
  }
  return std::max<std::size_t>(room_->keeps, 1);
}

DesktopPlace DesktopPresenter::placeOf(const ServerNotification& onServer) const {
  return DesktopPlace{server_.busId(), onServer.server, onServer.id};
}

void DesktopPresenter::mark(const Entry& entry, Mark mark) {
  const Status saved = store_.update([&](CenterState& state) {
    return markDesktop(state, entry.identifier, entry.fireAtMs, mark.status, mark.place);
  });
  if (saved) {
    unsaved_.erase(entry);
    return;
  }
  logger_.log(LogLevel::kError, "cannot record what the desktop did with " + entry.identifier +
                                    " (the next pass does): " + saved.error().description);
  unsaved_[entry] = std::move(mark);
}

void DesktopPresenter::saveRoom() {
  const Status saved = store_.update([&](CenterState& state) {
    if (state.desktopLimit == room_) return false;
    state.desktopLimit = room_;
    return true;
  });
  roomSaved_ = saved.ok();
  if (!saved) {
    logger_.log(LogLevel::kError,
                "cannot record the notification server's room (the next pass "
                "does): " +
                    saved.error().description);
  }
}

std::int64_t DesktopPresenter::passDue() {
  const std::int64_t now = nowMs();
  const bool firstLook = !looked_;
  DesktopWork work;
  CenterState after;
  const Status saved = store_.update([&](CenterState& state) {
    bool changed = false;
    for (const auto& [entry, mark] : unsaved_) {
      changed =
          markDesktop(state, entry.identifier, entry.fireAtMs, mark.status, mark.place) || changed;
    }
    if (firstLook && !room_) room_ = state.desktopLimit;
    if (!roomSaved_ && state.desktopLimit != room_) {
      state.desktopLimit = room_;
      changed = true;
    }
    work = takeDesktopWork(state, now, firstLook);
    after = state;
    return work.changed || changed;
  });
  if (!saved) {
    logger_.log(LogLevel::kError,
                "cannot update the notification centre's state: " + saved.error().description);
    return retryAt();
  }
  unsaved_.clear();
  roomSaved_ = true;
  looked_ = true;
  for (const std::string& identifier : work.passedOver) {
    logger_.log(LogLevel::kInfo, "not shown, fell due more than 24 hours ago: " + identifier);
  }
  if (!work.shownBefore.empty()) showAgain(work.shownBefore);
  std::erase_if(shown_, [&](const Shown& shown) {
    if (findDelivered(after, shown.entry.identifier, shown.entry.fireAtMs) != nullptr) return false;
    close(shown.onServer, shown.entry.identifier);
    return true;
  });

  std::vector<StoredNotification> waiting;
  for (StoredNotification& entry : work.toShow) {
    const Entry key{entry.request.identifier, entry.fireAtMs};
    if (!onDesktop(key) && !awaitingAnswer(key)) waiting.push_back(std::move(entry));
  }
  const bool sent = show(after, waiting);
  std::int64_t next =
      nextPassAt(work.nextFireAtMs.value_or(std::numeric_limits<std::int64_t>::max()));
  if (!sent) next = std::min(next, retryAt());
  if (settleUntilMs_) next = std::min(next, *settleUntilMs_);
  return next;
}

void DesktopPresenter::showAgain(const std::vector<std::pair<std::string, DesktopPlace>>& before) {
  const std::string bus = server_.busId();
  std::size_t closed = 0;
  for (const auto& [identifier, place] : before) {
    // Only on the same bus does the unique name still mean that server.
    if (place.bus != bus || place.server.empty() || place.id == 0) continue;
    close(ServerNotification{place.server, place.id}, identifier);
    ++closed;
  }
  logger_.log(
      LogLevel::kInfo,
      "showing again " + std::to_string(before.size()) +
          " reminder(s) that an earlier presenter showed and the person has not answered" +
          (closed > 0 ? "; closing the " + std::to_string(closed) + " it showed on this bus first"
                      : std::string()));
}

bool DesktopPresenter::show(const CenterState& state,
                            const std::vector<StoredNotification>& waiting) {
  waitingCount_ = waiting.size();
  if (waiting.empty() && linesSay_ == 0) return true;
  if (!current_) {
    if (askingCapabilities_) return true;  // its answer brings a pass
    const Status asked = server_.askCapabilities();
    if (!asked) {
      logger_.log(
          LogLevel::kError,
          "cannot ask the notification server for its capabilities: " + asked.error().description +
              "; " + std::to_string(waiting.size()) + " notification(s) wait to be shown");
      return false;
    }
    askingCapabilities_ = true;
    return true;
  }
  if (settleUntilMs_) {
    if (nowMs() < *settleUntilMs_) return true;
    learnRoom();
    if (settleUntilMs_) return true;
  }
  const std::optional<std::size_t> keeps = roomOnCurrentServer();
  const std::size_t live = onCurrentServer();
  const std::size_t room = !keeps ? waiting.size() : *keeps > live ? *keeps - live : 0;
  const std::size_t count = std::min(room, waiting.size());
  const std::size_t left = waiting.size() - count;
  if (count == 0) return updateLine(state, left);
  // The last one shown says how many more wait.
  bool ok = true;
  const std::string icon = hostIcon();
  for (std::size_t i = 0; i < count; ++i) {
    ok = send(waiting[i], state, icon, i + 1 == count ? left : 0, std::nullopt) && ok;
  }
  linesSay_ = left;
  return ok;
}

bool DesktopPresenter::updateLine(const CenterState& state, std::size_t left) {
  if (left == linesSay_) return true;
  // The newest notification of ours on the desktop is updated in place. The older ones keep what
  // they said when they were the newest: an update shows a notification's banner again on some
  // servers (GNOME Shell), and one for every change would be noise.
  const Shown* newest = nullptr;
  for (const Shown& shown : shown_) {
    if (shown.clicked || shown.onServer.server != current_->name) continue;
    if (newest == nullptr || shown.order > newest->order) newest = &shown;
  }
  if (newest == nullptr) {
    linesSay_ = left;
    return true;
  }
  const bool updating = std::any_of(calls_.begin(), calls_.end(), [&](const auto& call) {
    return !call.second.noReply &&
           (!call.second.updates || call.second.updates == newest->onServer);
  });
  if (updating) return true;  // its answer brings a pass
  const StoredNotification* entry =
      findDelivered(state, newest->entry.identifier, newest->entry.fireAtMs);
  if (entry == nullptr) return true;
  if (!send(*entry, state, hostIcon(), left, newest->onServer)) return false;
  linesSay_ = left;
  return true;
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

bool DesktopPresenter::send(const StoredNotification& entry, const CenterState& state,
                            const std::string& icon, std::size_t waiting,
                            std::optional<ServerNotification> updates) {
  const ServerFeatures& features = current_->features;
  const NotificationCategory* category =
      features.actions ? categoryOf(state, entry.request.content) : nullptr;
  DesktopNotification notification = desktopNotificationFor(
      entry.request.content, features, icon,
      category != nullptr ? category->actions : std::vector<NotificationAction>{}, waiting);
  if (updates) {
    // Silent: GNOME Shell plays a sound name again for an update, "suppress-sound" or not.
    notification.replacesId = updates->id;
    notification.suppressSound = true;
    std::erase_if(notification.hints, [](const auto& hint) { return hint.first == "sound-name"; });
  }
  const ErrorOr<std::uint64_t> call =
      server_.notify(notification, updates ? updates->server : std::string());
  if (!call) {
    logger_.log(LogLevel::kError, (updates ? "cannot update " : "cannot show ") +
                                      entry.request.identifier +
                                      " on the desktop: " + call.error().description);
    return false;
  }
  // The keys as sent, the default action's left out.
  std::vector<std::string> keys;
  for (std::size_t key = 2; key < notification.actions.size(); key += 2) {
    keys.push_back(notification.actions[key]);
  }
  const std::uint64_t order = updates ? 0 : nextOrder_++;
  calls_[call.value()] = Call{Entry{entry.request.identifier, entry.fireAtMs},
                              false,
                              std::move(keys),
                              std::move(updates),
                              nowMs(),
                              order};
  return true;
}

std::optional<std::int64_t> DesktopPresenter::capabilitiesAnswered(
    const ErrorOr<ServerCapabilities>& answer) {
  askingCapabilities_ = false;
  if (!answer) {
    logger_.log(
        LogLevel::kError,
        "cannot ask the notification server for its capabilities: " + answer.error().description +
            "; " + std::to_string(waitingCount_) + " notification(s) wait to be shown");
    return retryAt();
  }
  // From a server that has left since: the one there now is asked again (the bus says when one
  // comes, when none is there yet).
  if (serverOwner_ && answer.value().server != *serverOwner_) {
    if (serverOwner_->empty()) return std::nullopt;
    return nowMs();
  }
  current_ = CurrentServer{answer.value().server, ServerFeatures::of(answer.value().capabilities)};
  return nowMs();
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
    logger_.log(LogLevel::kError, (found->second.updates ? "cannot update " : "cannot show ") +
                                      entry.identifier +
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
  const Call made = std::move(found->second);
  calls_.erase(found);
  if (made.updates) {
    accepted(made, answer.value());
    // The number may have changed while the update was on its way.
    return nowMs();
  }
  accept(made, answer.value(), late);
  return std::nullopt;
}

void DesktopPresenter::accepted(const Call& update, const ServerNotification& onServer) {
  auto shown = std::find_if(shown_.begin(), shown_.end(), [&](const Shown& each) {
    return each.onServer == *update.updates && each.entry == update.entry;
  });
  if (shown == shown_.end()) {
    // Answered, taken away or withdrawn meanwhile: a notification the server made anew for the
    // update does not stay.
    if (onServer != *update.updates) close(onServer, update.entry.identifier);
    return;
  }
  if (onServer != shown->onServer) {
    // The server had let it go, and shows the update as a new notification.
    shown->onServer = onServer;
    mark(shown->entry, Mark{DesktopStatus::kShown, placeOf(onServer)});
  }
}

void DesktopPresenter::accept(const Call& call, const ServerNotification& onServer, bool late) {
  const Entry& entry = call.entry;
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
  // A notification without an id cannot be told apart: shown, but nothing of it comes back.
  const Mark shownMark = onServer.id == 0 ? Mark{DesktopStatus::kHandled, std::nullopt}
                                          : Mark{DesktopStatus::kShown, placeOf(onServer)};
  bool withdrawn = false;
  const Status saved = store_.update([&](CenterState& state) {
    const StoredNotification* found = findDelivered(state, entry.identifier, entry.fireAtMs);
    withdrawn = found == nullptr || found->desktopStatus == DesktopStatus::kHandled;
    return markDesktop(state, entry.identifier, entry.fireAtMs, shownMark.status, shownMark.place);
  });
  if (!saved) {
    logger_.log(LogLevel::kError,
                "cannot record that " + entry.identifier +
                    " was shown (the next pass does): " + saved.error().description);
    unsaved_[entry] = shownMark;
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
  shown_.push_back(Shown{onServer, entry, false, call.actions, call.sentAtMs, call.order});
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
  const bool answerDue = std::any_of(calls_.begin(), calls_.end(), [](const auto& call) {
    return !call.second.noReply && !call.second.updates;
  });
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

void DesktopPresenter::activationToken(std::string_view sender, std::uint32_t id,
                                       std::string_view token) {
  // A token goes into the environment of the agent: only a plain, short one.
  const bool plain = std::all_of(token.begin(), token.end(), [](char c) {
    return static_cast<unsigned char>(c) > 0x20 && static_cast<unsigned char>(c) < 0x7f;
  });
  if (sender.empty() || token.empty() || token.size() > kMaxActivationTokenBytes || !plain) {
    if (logger_.debugEnabled()) {
      logger_.log(LogLevel::kDebug, "ignored an activation token for #" + std::to_string(id) +
                                        " that is empty, too long or not plain text");
    }
    return;
  }
  const std::int64_t now = nowMs();
  std::erase_if(tokens_, [&](const Token& kept) {
    return kept.atMs < now - kServerCallTimeLimitMs || kept.atMs > now ||
           (kept.sender == sender && kept.id == id);
  });
  if (tokens_.size() >= kActivationTokensKept) tokens_.erase(tokens_.begin());
  tokens_.push_back(Token{std::string(sender), id, std::string(token), now});
}

std::string DesktopPresenter::takeToken(const ServerNotification& onServer) {
  const std::int64_t now = nowMs();
  std::string token;
  std::erase_if(tokens_, [&](Token& kept) {
    if (kept.atMs < now - kServerCallTimeLimitMs || kept.atMs > now) return true;
    if (kept.sender != onServer.server || kept.id != onServer.id) return false;
    token = std::move(kept.token);
    return true;
  });
  return token;
}

void DesktopPresenter::close(const ServerNotification& onServer, const std::string& identifier) {
  const Status closed = server_.close(onServer);
  if (!closed && logger_.debugEnabled()) {
    logger_.log(LogLevel::kDebug, "cannot close " + identifier + ": " + closed.error().description);
  }
}

std::vector<DesktopPresenter::Shown>::iterator DesktopPresenter::fromShowingServer(
    std::string_view sender, std::uint32_t id) {
  if (sender.empty()) return shown_.end();
  return std::find_if(shown_.begin(), shown_.end(), [&](const Shown& shown) {
    return shown.onServer.id == id && shown.onServer.server == sender;
  });
}

void DesktopPresenter::actionInvoked(std::string_view sender, std::uint32_t id,
                                     std::string_view action) {
  auto shown = fromShowingServer(sender, id);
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
      // A server that keeps a notification acted on, or sends the signal again: said once.
      if (repeatLogged_ != shown->onServer) {
        repeatLogged_ = shown->onServer;
        logger_.log(LogLevel::kInfo, "a repeated action on " + shown->entry.identifier +
                                         " is ignored: it was acted on already");
      }
      return;
    }
    const Response response = respond(
        *shown, action == kDesktopDefaultAction ? kDefaultActionIdentifier : std::string(action),
        takeToken(shown->onServer));
    // Not recorded: it stays, so that the person can act on it again.
    if (response == Response::kNotRecorded) return;
    shown->clicked = response == Response::kRecorded;
  }
  // Acted on: it is not meant to stay (no "resident" hint). A server that closed it already
  // answers with an error, which close() leaves at debug level.
  close(shown->onServer, shown->entry.identifier);
}

std::optional<std::int64_t> DesktopPresenter::notificationClosed(std::string_view sender,
                                                                 std::uint32_t id,
                                                                 std::uint32_t reason) {
  auto found = fromShowingServer(sender, id);
  if (found == shown_.end()) return std::nullopt;
  const Shown gone = std::move(*found);
  shown_.erase(found);
  if (!gone.clicked) {
    if (reason == kClosedDismissed || reason == kClosedByCall) {
      // Dismissed by the person (or closed by a program of theirs): their answer.
      mark(gone.entry, Mark{DesktopStatus::kHandled, std::nullopt});
    } else {
      return takenAway(gone);
    }
  }
  // Its room goes to the next waiting one.
  return nowMs();
}

std::optional<std::int64_t> DesktopPresenter::takenAway(const Shown& gone) {
  const std::int64_t now = nowMs();
  const std::int64_t since = now - kDisplacementWindowMs;
  auto newer = [&](std::uint64_t order, std::int64_t sentAtMs) {
    return order > gone.order && sentAtMs >= since;
  };
  const bool displaced =
      std::any_of(shown_.begin(), shown_.end(),
                  [&](const Shown& shown) { return newer(shown.order, shown.sentAtMs); }) ||
      std::any_of(calls_.begin(), calls_.end(), [&](const auto& call) {
        return !call.second.updates && newer(call.second.order, call.second.sentAtMs);
      });
  const std::string& identifier = gone.entry.identifier;
  if (displaced) {
    logger_.log(LogLevel::kInfo, "the notification server took " + identifier +
                                     " away for a newer one of ours: it waits for room");
    mark(gone.entry, Mark{DesktopStatus::kWaiting, std::nullopt});
    settleUntilMs_ = std::max(settleUntilMs_.value_or(now), laterBy(now, kSettleMs));
    return *settleUntilMs_;
  }
  if (current_ && !current_->features.keepsUntilAnswered()) {
    // A server whose own timer ends every notification: the person has seen it.
    mark(gone.entry, Mark{DesktopStatus::kHandled, std::nullopt});
    return now;
  }
  if (expiredOnce_.insert(gone.entry).second) {
    logger_.log(LogLevel::kInfo,
                identifier + " expired on the notification server: shown once more");
    mark(gone.entry, Mark{DesktopStatus::kWaiting, std::nullopt});
  } else {
    logger_.log(LogLevel::kInfo, identifier +
                                     " expired on the notification server again: shown when the "
                                     "presenter starts next");
    mark(gone.entry, Mark{DesktopStatus::kExpired, std::nullopt});
  }
  return now;
}

void DesktopPresenter::learnRoom() {
  const std::int64_t now = nowMs();
  const bool sending = std::any_of(calls_.begin(), calls_.end(), [](const auto& call) {
    return !call.second.noReply && !call.second.updates;
  });
  if (sending) {
    // The server has not answered for all it was sent: what it keeps is not known yet.
    settleUntilMs_ = laterBy(now, kSettleMs);
    return;
  }
  settleUntilMs_.reset();
  if (!current_) return;
  const auto kept = std::count_if(shown_.begin(), shown_.end(), [&](const Shown& shown) {
    return !shown.clicked && shown.onServer.server == current_->name;
  });
  room_ = DesktopLimit{server_.busId(), current_->name,
                       static_cast<std::uint32_t>(std::max<std::ptrdiff_t>(kept, 1))};
  logger_.log(LogLevel::kInfo, "the notification server " + current_->name + " keeps " +
                                   std::to_string(room_->keeps) +
                                   " of this application's notifications at once: the others "
                                   "wait their turn");
  saveRoom();
}

std::optional<std::int64_t> DesktopPresenter::nameOwnerChanged(std::string_view name,
                                                               std::string_view /*oldOwner*/,
                                                               std::string_view newOwner) {
  if (name == kNotificationServerName) {
    serverOwner_ = std::string(newOwner);
    if (newOwner.empty()) return std::nullopt;
    logger_.log(LogLevel::kInfo,
                "the notification server is " + std::string(newOwner) + ": a pass is due");
    return nowMs();
  }
  if (!name.starts_with(':') || !newOwner.empty()) return std::nullopt;
  // A connection that left the bus: what it showed went with it, without the person's answer, and
  // its ids mean nothing.
  std::vector<Entry> gone;
  std::erase_if(shown_, [&](const Shown& shown) {
    if (shown.onServer.server != name) return false;
    if (!shown.clicked) gone.push_back(shown.entry);
    return true;
  });
  for (const Entry& entry : gone) mark(entry, Mark{DesktopStatus::kWaiting, std::nullopt});
  if (current_ && current_->name == name) current_.reset();
  if (room_ && room_->server == name) {
    room_.reset();
    saveRoom();
  }
  if (gone.empty()) return std::nullopt;
  logger_.log(LogLevel::kInfo, "the notification server " + std::string(name) +
                                   " left the bus; the " + std::to_string(gone.size()) +
                                   " reminder(s) it showed wait to be shown again");
  return nowMs();
}

// A click or another action: the response waits in the state file for the agent, which is started
// to take it, and the notification counts as answered.
DesktopPresenter::Response DesktopPresenter::respond(const Shown& shown,
                                                     const std::string& actionIdentifier,
                                                     const std::string& token) {
  const std::string& identifier = shown.entry.identifier;
  std::vector<std::pair<std::string, std::string>> environment;
  if (!token.empty()) {
    environment.emplace_back("XDG_ACTIVATION_TOKEN", token);
    // X11's startup notification takes the same token; Wayland has only the first.
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (wayland == nullptr || *wayland == '\0')
      environment.emplace_back("DESKTOP_STARTUP_ID", token);
  }
  const ErrorOr<ClickOutcome> clicked = recordClickAndStartAgent(
      [&](const std::function<bool(CenterState&)>& change) {
        return store_.update([&](CenterState& state) {
          const bool recorded = change(state);
          return markDesktop(state, identifier, shown.entry.fireAtMs, DesktopStatus::kHandled) ||
                 recorded;
        });
      },
      [&](const CenterState& state) {
        return findDelivered(state, identifier, shown.entry.fireAtMs);
      },
      agentPath_, actionIdentifier, environment);
  if (!clicked) {
    logger_.log(LogLevel::kError,
                "cannot record the click on " + identifier + ": " + clicked.error().description);
    return Response::kNotRecorded;
  }
  if (!clicked.value().recorded) {
    logger_.log(LogLevel::kInfo, "click on " + identifier + " ignored: it is no longer delivered");
    return Response::kGone;
  }
  const ErrorOr<pid_t>& started = clicked.value().agent;
  if (!started) {
    logger_.log(LogLevel::kError,
                "click on " + identifier + " recorded, but " + started.error().description);
    return Response::kRecorded;
  }
  reapInBackground(started.value(), agentPath_);
  logger_.log(LogLevel::kInfo, (actionIdentifier == kDefaultActionIdentifier
                                    ? "click on " + identifier
                                    : "action " + actionIdentifier + " on " + identifier) +
                                   ": started " + agentPath_ +
                                   (token.empty() ? "" : " with the server's activation token"));
  return Response::kRecorded;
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
