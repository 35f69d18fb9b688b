// The desktop presenter, run by "quorvel-notifications-center serve": a per-user service on the
// session bus that shows the local centre's notifications through the desktop's notification
// server (org.freedesktop.Notifications) as they fall due, and turns a click on one into a
// response for the agent, as the operating system's service does.
#ifndef QUORVEL_PLATFORM_LINUX_PRESENTER_H_
#define QUORVEL_PLATFORM_LINUX_PRESENTER_H_

#include <ostream>
#include <string>
#include <vector>

#include "platform/host_services.h"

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

// Runs "serve" with the arguments after the word ("--agent PATH" or none) and returns the exit
// status of quorvel-notifications-center: 2 for bad arguments, 1 without a session bus, 0 when
// another presenter owns the bus name, else runs until the session bus goes away (0) or fails (1).
//
// While it runs it owns com.tamberlo.quorvel.NotificationCenter, whose method Reload (interface
// of the same name, object /com/tamberlo/quorvel/NotificationCenter) makes it read the state
// again. At the start, on Reload and when a timer for the earliest pending request fires, it
// delivers the due requests in the state file (under the centre's lock) and shows every
// delivered notification it has not handled yet that fell due within the last 24 hours; older
// ones are marked handled without being shown. A shown notification that leaves the delivered
// list is closed. ActionInvoked with the default action, from the connection that answered the
// Notify call and for an id that call returned, queues a default-action response in the state
// file and starts the agent without arguments (never through a shell, streams on /dev/null, in a
// session of its own); signals from any other sender, or for other ids, are ignored.
int runPresenter(const std::vector<std::string>& arguments, const PresenterContext& context,
                 std::ostream& err);

}  // namespace quorvel

#endif  // QUORVEL_PLATFORM_LINUX_PRESENTER_H_
