// The desktop presenter, run by "quorvel-notifications-center serve": a per-user service on the
// session bus that shows the local centre's notifications through the desktop's notification
// server (org.freedesktop.Notifications) as they fall due, and turns a click on one into a
// response for the agent, as the operating system's service does.
#ifndef QUORVEL_PLATFORM_LINUX_PRESENTER_H_
#define QUORVEL_PLATFORM_LINUX_PRESENTER_H_

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host_services.h"
#include "platform/linux/notification_server.h"
#include "platform/local/center_store.h"

namespace quorvel {

struct PresenterContext {
  // The folder of the centre's state file, or why the user's folders have none.
  ErrorOr<std::string> stateDirectory;
  FileSystem& files;
  Clock& clock;
  Logger& logger;
  // The agent started after a click unless "--agent PATH" names another program.
  std::string defaultAgentPath;
};

// What the presenter does, free of the bus: it hears from the desktop through DesktopEvents and
// calls the notification server through NotificationServer.
//
// Each pass delivers the due requests in the centre's state (under the centre's lock) and shows
// every delivered notification it has not handled yet that fell due within the last 24 hours;
// older ones are marked handled without being shown, and the log names them. The body is escaped
// as markup when the server announces "body-markup". A shown notification that leaves the
// delivered list is closed at the server that showed it. The next pass is due at the earliest
// fire time of a pending request, but at the latest an hour from now, so that a clock that jumps
// cannot make the presenter sleep far past a fire time; a minute from now when the state cannot
// be read or written.
//
// ActionInvoked with the default action, from the connection that answered the Notify call and
// for an id that call returned, queues a default-action response in the centre's state and starts
// the agent without arguments (never through a shell, streams on /dev/null, in a session of its
// own; reaped by a thread of its own). Signals from any other sender, or for other ids, are
// ignored. NotificationClosed from that connection for that id forgets the notification.
//
// Log lines name identifiers, bus names, ids and paths, never a notification's title or body.
// Not safe for concurrent use: the DesktopEvents calls come one at a time.
class DesktopPresenter final : public DesktopEvents {
 public:
  // `server`, `store`, `clock` and `logger` must outlive the presenter. `agentPath` is the
  // program started after a click.
  DesktopPresenter(NotificationServer& server, CenterStore& store, Clock& clock, Logger& logger,
                   std::string agentPath);

  std::int64_t passDue() override;
  void actionInvoked(std::string_view sender, std::uint32_t id, std::string_view action) override;
  void notificationClosed(std::string_view sender, std::uint32_t id) override;

 private:
  // A notification this presenter showed, and the delivered entry it shows.
  struct Shown {
    ServerNotification onServer;
    std::string identifier;
    std::int64_t fireAtMs = 0;
  };

  std::int64_t nowMs();
  // `atMs`, at the latest the longest wait from now.
  std::int64_t nextPassAt(std::int64_t atMs);
  bool serverReadsBodyMarkup();
  void show(const StoredNotification& entry, bool markup);
  void close(const Shown& shown);
  // The shown notification a signal is about, when it comes from the server that showed it.
  std::vector<Shown>::iterator signalled(std::string_view sender, std::uint32_t id);
  void respond(const Shown& shown);

  NotificationServer& server_;
  CenterStore& store_;
  Clock& clock_;
  Logger& logger_;
  const std::string agentPath_;
  std::vector<Shown> shown_;
};

// Runs "serve" with the arguments after the word ("--agent PATH" or none) and returns the exit
// status of quorvel-notifications-center: 2 for bad arguments, 1 without a session bus, 0 when
// another presenter owns the bus name, else runs until the session bus goes away (0) or fails (1).
//
// While it runs it owns com.tamberlo.quorvel.NotificationCenter, whose method Reload (interface
// of the same name, object /com/tamberlo/quorvel/NotificationCenter) makes it read the state
// again. It runs a DesktopPresenter on the session bus (PresenterBus): a pass at the start, on
// Reload and at the time the last pass asked for.
int runPresenter(const std::vector<std::string>& arguments, const PresenterContext& context,
                 std::ostream& err);

}  // namespace quorvel

#endif  // QUORVEL_PLATFORM_LINUX_PRESENTER_H_
