// The desktop presenter, run by "quorvel-notifications-center serve": a per-user service on the
// session bus that shows the local centre's notifications through the desktop's notification
// server (org.freedesktop.Notifications) as they fall due, and turns a click on one into a
// response for the agent, as the operating system's service does.
#ifndef QUORVEL_PLATFORM_LINUX_PRESENTER_H_
#define QUORVEL_PLATFORM_LINUX_PRESENTER_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host_services.h"
#include "platform/linux/notification_server.h"
#include "platform/local/center_store.h"

namespace quorvel {

// Domain of the errors with which runPresenter does not run the presenter, besides those of the
// user's folders (the state folder) and of the session bus (kPosixErrorDomain, code errno).
inline constexpr const char* kPresenterErrorDomain = "QuorvelPresenterErrorDomain";
// The agent to start after a click is no executable file.
inline constexpr std::int64_t kPresenterAgentNotExecutableCode = 1;
// Another presenter owns the presenter's bus name: that one shows the notifications.
inline constexpr std::int64_t kPresenterNameTakenCode = 2;
// The user has no centre state (never used the host): nothing to show, and nothing was made.
inline constexpr std::int64_t kPresenterNoStateCode = 3;

// What runPresenter is asked to do.
struct PresenterArguments {
  // The program started after a click.
  std::string agentPath;
};

// What the presenter runs with.
struct PresenterContext {
  // The folder of the centre's state file, or why the user's folders have none.
  ErrorOr<std::string> stateDirectory;
  FileSystem& files;
  Clock& clock;
  Logger& logger;
  // Where the host's desktop entry is looked for, the most important first
  // (LinuxUserFolders::applications).
  std::vector<std::string> applicationFolders;
};

// What the presenter does, free of the bus: it hears from the desktop through DesktopEvents and
// calls the notification server through NotificationServer.
//
// Each pass delivers the due requests in the centre's state (under the centre's lock); a delivered
// notification that no presenter looked at yet waits to be shown when it fell due within the last
// 24 hours, and is passed over (the log names it) when it is older. What waits is shown, earliest
// fire time first, as far as the server has room: a server that keeps only so many of an
// application's notifications at once (GNOME Shell keeps 3) closes the oldest when a newer one of
// ours arrives, and the presenter learns that number from those closes and from then on shows no
// more at once on that server. As the person answers one, the next is shown. The last
// notification shown says how many more wait ("2 more reminders waiting"); when that number
// changes while nothing new is shown, it is updated in place, without a sound (older ones keep
// what they said: an update brings a banner back on GNOME Shell). The body is escaped as markup
// when the server announces "body-markup"; actions are offered only when it announces "actions"; a
// notification is asked to stay until the person acts where the server keeps notifications or
// offers actions. The icon is the Icon of the host's desktop entry (kHostDesktopEntryName, the
// first found in the applications folders; none when there is none).
//
// What the desktop does with a notification is kept in the centre's state (DesktopStatus), so that
// it outlives the presenter: shown, with where it is (the bus, the server, the id); waiting; or
// handled once the person answered it (a click, an action, a dismissal). A close that is not the
// person's answer returns the reminder to waiting: the server displacing it for a newer one of
// ours, the server leaving the bus. A close on the server's own timer (no newer notification of
// ours came just before) shows it once more; when it expires a second time it waits for the next
// presenter (kExpired), and on a server that neither keeps notifications nor offers actions an
// expiry is how a notification ends, so it counts as handled. A presenter's first pass shows again
// what an earlier presenter showed or gave up on and the person has not answered (GNOME takes a
// sender's notifications away when it leaves the bus, KDE strips their actions), closing first
// what that presenter showed on the same bus. A shown notification that leaves the delivered list
// is closed at the server that showed it. The next pass is due at the earliest fire time of a
// pending request, but at the latest an hour from now, so that a clock that jumps cannot make the
// presenter sleep far past a fire time; a minute from now when the state cannot be read or written
// or a notification could not be shown.
//
// Nothing is lost between the presenter and the server: an entry is marked shown only once Notify
// has answered with the notification, so a reminder that could not be shown (the capabilities or
// Notify failed or had no reply, the presenter ended in between) is shown by a later pass: a
// minute later, at once when org.freedesktop.Notifications gets an owner, or by the next
// presenter. No entry is sent again while its Notify awaits an answer. A Notify without a reply
// within its time limit is tried again, and when its reply comes after all (the last
// kLateNotifyCallsKept such calls are remembered), the notification counts as shown: its clicks
// are honoured, unless the entry is on the desktop already or withdrawn, when it is closed.
//
// ActionInvoked with the default action, or with the key of one of the actions offered, from the
// connection that answered the Notify call and for an id that call returned, queues a response in
// the centre's state (the default action's identifier, or the action's), marks the entry handled
// and starts the agent without arguments (never through a shell, streams on /dev/null, in a
// session of its own, with the server's activation token for that notification, if it sent one,
// as XDG_ACTIVATION_TOKEN and, outside Wayland, DESKTOP_STARTUP_ID; reaped by a thread of its
// own), once per notification; a repeat is logged once. Signals from any other sender, or for
// other ids, are ignored. A server that gives an id again leaves it to the most recent
// notification (the older one is no longer clicked or closed from here); one that gives 0 leaves
// that notification without clicks; the log says so.
//
// A server may send ActionInvoked before its answer to Notify: a signal for no notification this
// presenter showed is held while a Notify call awaits its answer, for at most
// kServerCallTimeLimitMs, and applied when the answer comes from its sender with its id (at most
// kHeldSignalsPerSender per sender, the oldest going first). After any action on a notification
// (a click, or an action invoked otherwise, such as from the server's command line) the presenter
// closes it: it sends no "resident" hint, so the notification is not meant to stay, and a server
// that keeps it shows one that no longer answers.
//
// Log lines name identifiers, bus names, ids and paths, never a notification's title or body.
// Not safe for concurrent use: the DesktopEvents calls come one at a time.
class DesktopPresenter final : public DesktopEvents {
 public:
  // Notify calls without a reply whose late reply is still recognised.
  static constexpr std::size_t kLateNotifyCallsKept = 32;
  // ActionInvoked signals held for an answer to come, per sender.
  static constexpr std::size_t kHeldSignalsPerSender = 16;
  // Activation tokens kept for the action that follows them.
  static constexpr std::size_t kActivationTokensKept = 16;
  // The longest activation token passed on.
  static constexpr std::size_t kMaxActivationTokenBytes = 256;
  // A notification of ours that the server closes as expired within this long after a newer one
  // of ours was sent was displaced by it: the server has no room for more.
  static constexpr std::int64_t kDisplacementWindowMs = 2'000;
  // After a displacement, how long the presenter lets the server settle before it counts how
  // many of ours the server kept; nothing new is shown meanwhile.
  static constexpr std::int64_t kSettleMs = 1'000;

  // `server`, `store`, `files`, `clock` and `logger` must outlive the presenter. `agentPath` is
  // the program started after a click; `applicationFolders` are searched for the host's entry.
  DesktopPresenter(NotificationServer& server, CenterStore& store, FileSystem& files, Clock& clock,
                   Logger& logger, std::string agentPath,
                   std::vector<std::string> applicationFolders = {});

  std::int64_t passDue() override;
  std::optional<std::int64_t> capabilitiesAnswered(
      const ErrorOr<ServerCapabilities>& answer) override;
  std::optional<std::int64_t> notifyAnswered(std::uint64_t call,
                                             const ErrorOr<ServerNotification>& answer) override;
  void actionInvoked(std::string_view sender, std::uint32_t id, std::string_view action) override;
  void activationToken(std::string_view sender, std::uint32_t id, std::string_view token) override;
  std::optional<std::int64_t> notificationClosed(std::string_view sender, std::uint32_t id,
                                                 std::uint32_t reason) override;
  std::optional<std::int64_t> nameOwnerChanged(std::string_view name, std::string_view oldOwner,
                                               std::string_view newOwner) override;

 private:
  // A delivered entry of the state, by identifier and fire time.
  struct Entry {
    std::string identifier;
    std::int64_t fireAtMs = 0;

    auto operator<=>(const Entry&) const = default;
  };
  // A Notify call that has not been answered, or whose answer said no reply came.
  struct Call {
    Entry entry;
    bool noReply = false;
    // The keys of the actions it offers beside the default action.
    std::vector<std::string> actions;
    // The notification of ours that it updates in place; none for a new one.
    std::optional<ServerNotification> updates;
    // When it was sent, and its place among the new notifications sent.
    std::int64_t sentAtMs = 0;
    std::uint64_t order = 0;
  };
  // An ActionInvoked that came before the answer that would name its notification.
  struct HeldSignal {
    std::string sender;
    std::uint32_t id = 0;
    std::string action;
    std::int64_t atMs = 0;
  };
  // An ActivationToken for the action to come on a notification.
  struct Token {
    std::string sender;
    std::uint32_t id = 0;
    std::string token;
    std::int64_t atMs = 0;
  };
  // A notification this presenter showed, and the delivered entry it shows.
  struct Shown {
    ServerNotification onServer;
    Entry entry;
    // Its click, or another of its actions, has been handed to the agent.
    bool clicked = false;
    // The keys of the actions it offers beside the default action.
    std::vector<std::string> actions;
    std::int64_t sentAtMs = 0;
    std::uint64_t order = 0;
  };
  // A desktop status to write into the state.
  struct Mark {
    DesktopStatus status = DesktopStatus::kWaiting;
    std::optional<DesktopPlace> place;
  };
  // The server that the next Notify goes to, as its capabilities answer named it.
  struct CurrentServer {
    std::string name;
    ServerFeatures features;
  };

  std::int64_t nowMs();
  // `atMs`, at the latest the longest wait from now.
  std::int64_t nextPassAt(std::int64_t atMs);
  // When a pass tries again what failed.
  std::int64_t retryAt();
  bool onDesktop(const Entry& entry) const;
  bool awaitingAnswer(const Entry& entry) const;
  // Notifications of ours that the current server holds or is being sent.
  std::size_t onCurrentServer() const;
  // How many of ours the current server keeps at once, when the presenter has learned it.
  std::optional<std::size_t> roomOnCurrentServer() const;
  // The icon of the host's desktop entry, or empty.
  std::string hostIcon();
  // Writes `mark` for `entry` into the state; kept for the next pass when that fails.
  void mark(const Entry& entry, Mark mark);
  // Writes what the presenter learned of the server's room into the state (or, failing that, in
  // the next pass).
  void saveRoom();
  // Where `onServer` is, on this bus.
  DesktopPlace placeOf(const ServerNotification& onServer) const;
  // The first pass: closes what an earlier presenter showed on this bus, before it is shown again.
  void showAgain(const std::vector<std::pair<std::string, DesktopPlace>>& before);
  // Shows what waits (in order of fire time) as far as the server has room, and keeps the
  // waiting line current. Whether every call could be sent.
  bool show(const CenterState& state, const std::vector<StoredNotification>& waiting);
  // Has the newest notification of ours say that `left` more wait, when that has changed.
  bool updateLine(const CenterState& state, std::size_t left);
  // Sends Notify for `entry` that says `waiting` more wait: a new notification, or an update of
  // the one `updates` of ours.
  bool send(const StoredNotification& entry, const CenterState& state, const std::string& icon,
            std::size_t waiting, std::optional<ServerNotification> updates);
  // The server's answer to a new notification, and to an update.
  void accept(const Call& call, const ServerNotification& onServer, bool late);
  void accepted(const Call& update, const ServerNotification& onServer);
  void close(const ServerNotification& onServer, const std::string& identifier);
  // The shown notification a signal is about, when it comes from the server that showed it.
  std::vector<Shown>::iterator fromShowingServer(std::string_view sender, std::uint32_t id);
  // What became of a response.
  enum class Response { kRecorded, kGone, kNotRecorded };
  // Records the response (the click, or the action `actionIdentifier`) for the agent, and starts
  // it with the activation token `token` (empty for none).
  Response respond(const Shown& shown, const std::string& actionIdentifier,
                   const std::string& token);
  // Holds a signal for no shown notification while a Notify call awaits its answer; whether it
  // did.
  bool hold(std::string_view sender, std::uint32_t id, std::string_view action);
  // Applies the held signals for `onServer` (just shown), and forgets those past their time.
  void applyHeld(const ServerNotification& onServer);
  // The activation token the server sent for the next action on `onServer`, or empty.
  std::string takeToken(const ServerNotification& onServer);
  // A notification of ours that the server took away without the person's answer.
  std::optional<std::int64_t> takenAway(const Shown& gone);
  // What the server kept once a displacement has settled: its room.
  void learnRoom();

  NotificationServer& server_;
  CenterStore& store_;
  FileSystem& files_;
  Clock& clock_;
  Logger& logger_;
  const std::string agentPath_;
  const std::vector<std::string> applicationFolders_;
  // By call number; numbers grow, so the first is the oldest.
  std::map<std::uint64_t, Call> calls_;
  std::vector<Shown> shown_;
  // Oldest first.
  std::vector<HeldSignal> held_;
  std::vector<Token> tokens_;
  // Marks that could not be written yet, by entry.
  std::map<Entry, Mark> unsaved_;
  // Whether the first pass has looked at the state.
  bool looked_ = false;
  // The server's capabilities, once it answered; whether an answer is awaited; when to ask again
  // after a failure.
  std::optional<CurrentServer> current_;
  // The owner of kNotificationServerName as the bus last said (empty for none), once it said.
  std::optional<std::string> serverOwner_;
  bool askingCapabilities_ = false;
  // How many waited to be shown at the last pass.
  std::size_t waitingCount_ = 0;
  // How many more waiting the newest notification of ours says.
  std::size_t linesSay_ = 0;
  std::int64_t capabilitiesRetryAtMs_ = 0;
  // The room the presenter learned (or read from the state), and whether the state has it yet.
  std::optional<DesktopLimit> room_;
  bool roomSaved_ = true;
  // Until when the presenter lets a displacement settle before it counts the server's room.
  std::optional<std::int64_t> settleUntilMs_;
  // Entries that the server's timer took away once in this presenter's run.
  std::set<Entry> expiredOnce_;
  // The place of the next new notification among those sent.
  std::uint64_t nextOrder_ = 1;
  // The last problem with the host's icon that was logged, so that each is logged once.
  std::string iconProblem_;
  // The last click that was logged as repeated, so that a burst of repeats is logged once.
  std::optional<ServerNotification> repeatLogged_;
};

// Runs the desktop presenter of the centre in `context`, which starts `arguments.agentPath` after
// a click, until the session bus goes away: then Ok. It does not run when the state folder is
// refused (that error), the agent is no executable file (kPresenterAgentNotExecutableCode), there
// is no centre state yet (kPresenterNoStateCode: at once, before the bus, and making nothing in
// the home folder), the session bus cannot be reached or set up (kPosixErrorDomain), or another
// presenter owns the bus name (kPresenterNameTakenCode); it ends with an error when its timer
// cannot be armed or its loop fails. Each error's description says what went wrong, and the log
// has the bus's.
//
// While it runs it owns com.tamberlo.quorvel.NotificationCenter, whose method Reload (interface
// of the same name, object /com/tamberlo/quorvel/NotificationCenter) makes it read the state
// again. It runs a DesktopPresenter on the session bus (PresenterBus): a pass at the start, on
// Reload and at the time the last pass asked for.
Status runPresenter(const PresenterArguments& arguments, const PresenterContext& context);

}  // namespace quorvel

#endif  // QUORVEL_PLATFORM_LINUX_PRESENTER_H_
