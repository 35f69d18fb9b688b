// quorvel-notifications-center: looks at and steers the local notification centre of the
// current user. See runCenterCommand.
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "base/paths.h"
#include "platform/local/center_command.h"
#include "platform/local/local_notification_center.h"
#include "platform/posix/clock_posix.h"
#include "platform/posix/file_system_posix.h"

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
  quorvel::PosixFileSystem files;
  quorvel::PosixClock clock;
  quorvel::CenterCommandContext context{
      quorvel::LocalNotificationCenter::defaultStateDirectory(files), files, clock,
      defaultAgentPath()};
  std::vector<std::string> arguments(argv + 1, argv + argc);
  return quorvel::runCenterCommand(quorvel::localCenterCommands(), arguments, context, std::cout,
                                   std::cerr);
}
