#include "platform/posix/process_runner_posix.h"

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/posix_error.h"
#include "platform/posix/spawn.h"

namespace quorvel {

Status PosixProcessRunner::runAndWait(const std::string& program,
                                      const std::vector<std::string>& arguments) {
  ErrorOr<pid_t> started = spawnProcess(program, arguments);
  if (!started) return started.error();
  const pid_t pid = started.value();
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return posixError("cannot wait for", program, errno);
  }
  return Status::Ok();
}

std::uint32_t PosixProcessRunner::realUserId() { return getuid(); }

}  // namespace quorvel
