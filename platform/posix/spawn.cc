#include "platform/posix/spawn.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>

#include "platform/posix/posix_error.h"

extern char** environ;

namespace quorvel {

ErrorOr<pid_t> spawnProcess(const std::string& program, const std::vector<std::string>& arguments,
                            SpawnOptions options) {
  std::vector<std::string> strings;
  strings.reserve(arguments.size() + 1);
  strings.push_back(program);
  strings.insert(strings.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  argv.reserve(strings.size() + 1);
  for (std::string& text : strings) argv.push_back(text.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.nullStreams) {
    for (int fd : {0, 1, 2}) {
      posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    }
  }
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (options.newSession) posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);

  pid_t pid = 0;
  const int result =
      options.searchPath
          ? posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv.data(), environ)
          : posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (result != 0) return posixError("cannot run", program, result);
  return pid;
}

ErrorOr<int> waitForChild(pid_t pid, const std::string& program) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      Error failed = posixError("cannot wait for", program, errno);
      failed.code = 0;
      return failed;
    }
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  const int signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  const char* name = signal != 0 ? strsignal(signal) : nullptr;
  return Error{kPosixErrorDomain, signal,
               program + " was ended by signal " + std::to_string(signal) +
                   (name != nullptr ? std::string(" (") + name + ")" : std::string())};
}

}  // namespace quorvel
