// The commands of quorvel-notifications-center that look at and steer the local notification
// centre of the current user, for people and tests.
#ifndef QUORVEL_PLATFORM_LOCAL_COMMAND_CENTER_COMMANDS_H_
#define QUORVEL_PLATFORM_LOCAL_COMMAND_CENTER_COMMANDS_H_

#include <string>
#include <vector>

#include "base/error.h"
#include "platform/host_services.h"
#include "platform/local/command/command_table.h"
#include "platform/local/presenter_wakeup.h"

namespace quorvel {

struct CenterCommandContext {
  // The folder of the centre's state file, or why the user's folders have none.
  ErrorOr<std::string> stateDirectory;
  FileSystem& files;
  Clock& clock;
  // The agent that "click" starts unless --agent names another program.
  std::string defaultAgentPath;
  // Told of the changes that concern the desktop presenter; none: nobody is told.
  PresenterWakeup* presenter = nullptr;
};

// The commands of the local centre, run against `context` (which must outlive them): "show",
// "set-authorization", "set-prompt-answer", "add", "click" and "reset". A front end may add its
// own before running the table with runCenterCommand.
std::vector<CenterCommand> localCenterCommands(const CenterCommandContext& context);

}  // namespace quorvel

#endif  // QUORVEL_PLATFORM_LOCAL_COMMAND_CENTER_COMMANDS_H_
