// The quorvel-notifications-center command: looks at and steers the local notification centre of
// the current user, for people and tests.
#ifndef QUORVEL_PLATFORM_LOCAL_CENTER_COMMAND_H_
#define QUORVEL_PLATFORM_LOCAL_CENTER_COMMAND_H_

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/host_services.h"
#include "platform/local/presenter_wakeup.h"

namespace quorvel {

struct CenterCommandContext {
  // The folder of the centre's state file.
  std::string stateDirectory;
  FileSystem& files;
  Clock& clock;
  // The agent that "click" starts unless --agent names another program.
  std::string defaultAgentPath;
  // Told of the changes that concern the desktop presenter; none: nobody is told.
  PresenterWakeup* presenter = nullptr;
  // Runs "serve" with the arguments after the word and returns its exit status; none: "serve" is
  // an unknown command.
  std::function<int(const std::vector<std::string>& arguments, std::ostream& err)> serve;
};

// Exit statuses of the command.
inline constexpr int kCenterCommandOk = 0;
inline constexpr int kCenterCommandFailed = 1;      // the state or the agent failed
inline constexpr int kCenterCommandUsageError = 2;  // bad command or value; nothing changed

// Runs one command line (`arguments` without the program name): "show", "set-authorization",
// "set-prompt-answer", "add", "click", "reset", "serve" or "--help" (see the usage text). Results
// go to `out`, messages to `err`; returns one of the exit statuses above. "click" queues a
// default-action response for the notification and starts the agent with no arguments (never
// through a shell, its standard streams on /dev/null, in a session of its own) and returns once it
// has started.
int runCenterCommand(const std::vector<std::string>& arguments, const CenterCommandContext& context,
                     std::ostream& out, std::ostream& err);

}  // namespace quorvel

#endif  // QUORVEL_PLATFORM_LOCAL_CENTER_COMMAND_H_
