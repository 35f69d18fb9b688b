#include "platform/posix/process_runner_posix.h"

#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/posix_error.h"
#include "platform/posix/spawn_arguments.h"

extern char** environ;

namespace quorvel {

Status PosixProcessRunner::runAndWait(const std::string& program,
                                      const std::vector<std::string>& arguments) {
  SpawnArguments argv(program, arguments);
  pid_t pid = 0;
  if (int error = posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.get(), environ);
      error != 0) {
    return posixError("cannot run", program, error);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return posixError("cannot wait for", program, errno);
  }
  return Status::Ok();
}

std::uint32_t PosixProcessRunner::realUserId() { return getuid(); }

}  // namespace quorvel
