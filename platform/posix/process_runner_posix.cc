#include "platform/posix/process_runner_posix.h"

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/posix/posix_error.h"
#include "platform/posix/spawn.h"

namespace quorvel {

ErrorOr<int> PosixProcessRunner::runAndWait(const std::string& program,
                                            const std::vector<std::string>& arguments) {
  ErrorOr<pid_t> started = spawnProcess(program, arguments);
  if (!started) return started.error();
  const pid_t pid = started.value();
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return posixError("cannot wait for", program, errno);
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  const int signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  const char* name = signal != 0 ? strsignal(signal) : nullptr;
  return Error{kPosixErrorDomain, signal,
               program + " was ended by signal " + std::to_string(signal) +
                   (name != nullptr ? std::string(" (") + name + ")" : std::string())};
}

std::uint32_t PosixProcessRunner::realUserId() { return getuid(); }

}  // namespace quorvel
