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
// Each pass delivers the due requests in the centre's state (under the centre's lock) and shows
// every delivered notification it has not handled yet that fell due within the last 24 hours;
// older ones are marked handled without being shown, and the log names them. The body is escaped
// as markup when the server announces "body-markup"; the icon is the Icon of the host's desktop
// entry (kHostDesktopEntryName, the first found in the applications folders; none when there is
// none). A shown notification that leaves the delivered list is closed at the server that showed
// it. The next pass is due at the earliest fire time of a pending request, but at the latest an
// hour from now, so that a clock that jumps cannot make the presenter sleep far past a fire time;
// a minute from now when the state cannot be read or written or a notification waits to be shown
// again.
//
// Nothing is lost between the presenter and the server: an entry is marked handled in the state
// only once Notify has answered with the notification, so a reminder that could not be shown
// (GetCapabilities or Notify failed or had no reply, the presenter ended in between) is shown by a
// later pass: a minute later, at once when org.freedesktop.Notifications gets an owner, or by the
// next presenter. No entry is sent again while its Notify awaits an answer. A Notify without a
// reply within its time limit is tried again, and when its reply comes after all (the last
// kLateNotifyCallsKept such calls are remembered), the notification counts as shown: its clicks
// are honoured, unless the entry is on the desktop already or withdrawn, when it is closed.
//
// When the server announces "actions", a notification whose category the centre's state holds
// offers that category's actions too, each under its identifier as the key. ActionInvoked with
// the default action, or with the key of one of those actions, from the connection that answered
// the Notify call and for an id that call returned, queues a response in the centre's state (the
// default action's identifier, or the action's) and starts the agent without arguments (never
// through a shell, streams on /dev/null, in a session of its own; reaped by a thread of its own),
// once per notification. Signals from any other sender, or for other ids, are ignored. A server
// that gives an id again leaves it to the most recent notification (the older one is no longer
// clicked or closed from here); one that gives 0 leaves that notification without clicks; the log
// says so. NotificationClosed from that connection for that id forgets the notification, and so
// does that connection leaving the bus.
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

  // `server`, `store`, `files`, `clock` and `logger` must outlive the presenter. `agentPath` is
  // the program started after a click; `applicationFolders` are searched for the host's entry.
  DesktopPresenter(NotificationServer& server, CenterStore& store, FileSystem& files, Clock& clock,
                   Logger& logger, std::string agentPath,
                   std::vector<std::string> applicationFolders = {});

  std::int64_t passDue() override;
  std::optional<std::int64_t> notifyAnswered(std::uint64_t call,
                                             const ErrorOr<ServerNotification>& answer) override;
  void actionInvoked(std::string_view sender, std::uint32_t id, std::string_view action) override;
  void notificationClosed(std::string_view sender, std::uint32_t id) override;
  std::optional<std::int64_t> nameOwnerChanged(std::string_view name, std::string_view oldOwner,
                                               std::string_view newOwner) override;

 private:
  // A delivered entry of the state, by identifier and fire time.
  struct Entry {
    std::string identifier;
    std::int64_t fireAtMs = 0;

    bool operator==(const Entry&) const = default;
  };
  // A Notify call that has not been answered, or whose answer said no reply came.
  struct Call {
    Entry entry;
    bool noReply = false;
    // The keys of the actions it offers beside the default action.
    std::vector<std::string> actions;
  };
  // An ActionInvoked that came before the answer that would name its notification.
  struct HeldSignal {
    std::string sender;
    std::uint32_t id = 0;
    std::string action;
    std::int64_t atMs = 0;
  };
  // A notification this presenter showed, and the delivered entry it shows.
  struct Shown {
    ServerNotification onServer;
    Entry entry;
    // Marked handled in the state file (else the next pass does it).
    bool recorded = false;
    // Its click, or another of its actions, has been handed to the agent.
    bool clicked = false;
    // The keys of the actions it offers beside the default action.
    std::vector<std::string> actions;
  };

  std::int64_t nowMs();
  // `atMs`, at the latest the longest wait from now.
  std::int64_t nextPassAt(std::int64_t atMs);
  // When a pass tries again what failed.
  std::int64_t retryAt();
  bool onDesktop(const Entry& entry) const;
  bool awaitingAnswer(const Entry& entry) const;
  // The icon of the host's desktop entry, or empty.
  std::string hostIcon();
  bool send(const StoredNotification& entry, bool markup, const std::string& icon,
            const std::vector<NotificationAction>& actions);
  void accept(const Entry& entry, const ServerNotification& onServer, bool late,
              std::vector<std::string> actions);
  void close(const ServerNotification& onServer, const std::string& identifier);
  // The shown notification a signal is about, when it comes from the server that showed it.
  std::vector<Shown>::iterator signalled(std::string_view sender, std::uint32_t id);
  // Whether the response (the click, or the action `actionIdentifier`) was recorded for the agent.
  bool respond(const Shown& shown, const std::string& actionIdentifier);
  // Holds a signal for no shown notification while a Notify call awaits its answer; whether it
  // did.
  bool hold(std::string_view sender, std::uint32_t id, std::string_view action);
  // Applies the held signals for `onServer` (just shown), and forgets those past their time.
  void applyHeld(const ServerNotification& onServer);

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
  // The last problem with the host's icon that was logged, so that each is logged once.
  std::string iconProblem_;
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
