#include "platform/posix/process_runner_posix.h"

#include <unistd.h>

#include <string>

#include "platform/posix/spawn.h"

namespace quorvel {

ErrorOr<int> PosixProcessRunner::runAndWait(const std::string& program,
                                            const std::vector<std::string>& arguments) {
  ErrorOr<pid_t> started = spawnProcess(program, arguments);
  if (!started) return started.error();
  return waitForChild(started.value(), program);
}

std::uint32_t PosixProcessRunner::realUserId() { return getuid(); }

}  // namespace quorvel
