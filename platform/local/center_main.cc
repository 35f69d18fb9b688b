// quorvel-notifications-center: looks at and steers the local notification centre of the
// current user, and with "serve" runs the desktop presenter. See runCenterCommand.
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "base/paths.h"
#include "platform/linux/bus_presenter_wakeup.h"
#include "platform/linux/presenter.h"
#include "platform/local/center_command.h"
#include "platform/local/local_notification_center.h"
#include "platform/posix/clock_posix.h"
#include "platform/posix/file_system_posix.h"
#include "platform/posix/logger_posix.h"

namespace {

// The agent installed beside this command.
std::string defaultAgentPath() {
  std::string self(4096, '\0');
  ssize_t length = readlink("/proc/self/exe", self.data(), self.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= self.size())
    return "quorvel-notifications";
  self.resize(static_cast<std::size_t>(length));
  return quorvel::appendingPathComponent(quorvel::deletingLastPathComponent(self),
                                         "quorvel-notifications");
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quorvel;
  PosixLogger logger("quorvel-notifications-center",
                     PosixLogger::optionsFromEnvironment(std::getenv("QUORVEL_LOG")));
  PosixFileSystem files;
  PosixClock clock;
  BusPresenterWakeup presenter(SessionBusEnvironment::fromProcess(), files, logger);
  const std::string stateDirectory = LocalNotificationCenter::defaultStateDirectory(files);
  const std::string agentPath = defaultAgentPath();
  CenterCommandContext context{
      stateDirectory,
      files,
      clock,
      agentPath,
      &presenter,
      [&](const std::vector<std::string>& arguments, std::ostream& err) {
        return runPresenter(arguments,
                            PresenterContext{stateDirectory, files, clock, logger, agentPath}, err);
      }};
  std::vector<std::string> arguments(argv + 1, argv + argc);
  return runCenterCommand(arguments, context, std::cout, std::cerr);
}
