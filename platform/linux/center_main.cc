// quorvel-notifications-center, its composition root on Linux: looks at and steers the local
// notification centre of the current user, and with "serve" runs the desktop presenter. See
// runCenterCommand and runPresenter.
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "base/paths.h"
#include "platform/linux/bus_presenter_wakeup.h"
#include "platform/linux/presenter.h"
#include "platform/linux/user_folders.h"
#include "platform/local/command/center_commands.h"
#include "platform/posix/clock_posix.h"
#include "platform/posix/file_system_posix.h"
#include "platform/posix/logger_posix.h"

namespace quorvel {
namespace {

// The agent installed beside this command.
std::string defaultAgentPath() {
  std::string self(4096, '\0');
  ssize_t length = readlink("/proc/self/exe", self.data(), self.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= self.size())
    return "quorvel-notifications";
  self.resize(static_cast<std::size_t>(length));
  return appendingPathComponent(deletingLastPathComponent(self), "quorvel-notifications");
}

// What "serve" tells its caller of the presenter's end: exit status 0 when the session bus went
// away, when another presenter runs and when the user has no centre state yet (with a notice);
// 2 for an agent that is no executable file (nothing was done); else 1, with why.
CenterCommandOutcome serveOutcome(const Status& ran) {
  if (ran) return CenterCommandOutcome{};
  const Error& error = ran.error();
  const bool ours = error.domain == kPresenterErrorDomain;
  if (ours && error.code == kPresenterNameTakenCode) {
    return CenterCommandOutcome{kCenterCommandOk, error.description};
  }
  if (ours && error.code == kPresenterNoStateCode) {
    return CenterCommandOutcome{kCenterCommandOk, "serve: " + error.description};
  }
  const int status = ours && error.code == kPresenterAgentNotExecutableCode
                         ? kCenterCommandUsageError
                         : kCenterCommandFailed;
  return CenterCommandOutcome{status, "serve: " + error.description};
}

}  // namespace
}  // namespace quorvel

int main(int argc, char** argv) {
  using namespace quorvel;
  PosixLogger logger("quorvel-notifications-center",
                     PosixLogger::optionsFromEnvironment(std::getenv("QUORVEL_LOG")));
  PosixFileSystem files;
  PosixClock clock;
  BusPresenterWakeup presenter(SessionBusEnvironment::fromProcess(), files, logger);
  const LinuxUserFolders folders =
      linuxUserFolders(UserEnvironment::fromProcess(), files.homeDirectory(), files);
  const CenterCommandContext context{folders.state, files, clock, defaultAgentPath(), &presenter};

  std::vector<CenterCommand> commands = localCenterCommands(context);
  commands.push_back(CenterCommand{
      .name = "serve",
      .options = {{"agent", "PATH",
                   "the agent to start after a click (default: the one beside "
                   "this command)"}},
      .summary = "show notifications on the desktop as they fall due; a click starts the agent",
      .description =
          "Runs in the foreground as the user's desktop presenter: owns the session-bus name\n"
          "com.tamberlo.quorvel.NotificationCenter, shows each request through the desktop's\n"
          "notification server when it falls due, closes what the agent clears, and starts the\n"
          "agent when a notification is clicked. Runs until the session bus goes away; exits 0\n"
          "at once when another presenter runs or the user has no centre state yet (nothing\n"
          "is made then), 1 without a session bus.\n",
      .run = [&](const CenterCommandArguments& arguments, std::ostream&, std::ostream&) {
        const std::string* agent = arguments.option("agent");
        return serveOutcome(runPresenter(
            PresenterArguments{agent ? *agent : context.defaultAgentPath},
            PresenterContext{context.stateDirectory, files, clock, logger, folders.applications}));
      }});
  std::vector<std::string> arguments(argv + 1, argv + argc);
  return runCenterCommand(commands, arguments, std::cout, std::cerr);
}
