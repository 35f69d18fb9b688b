#include "platform/posix/workspace_posix.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

#include "platform/posix/spawn_arguments.h"

extern char** environ;

namespace quorvel {

PosixWorkspace::~PosixWorkspace() {
  std::lock_guard lock(mutex_);
  reapFinishedLocked();
}

bool PosixWorkspace::openURL(const std::string& url) {
  if (url.empty() || url.front() == '-') return false;
  SpawnArguments argv("xdg-open", {url});
  std::lock_guard lock(mutex_);
  reapFinishedLocked();
  pid_t pid = 0;
  if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv.get(), environ) != 0) return false;
  running_.push_back(pid);
  return true;
}

void PosixWorkspace::reapFinishedLocked() {
  std::erase_if(running_, [](pid_t pid) {
    int status = 0;
    pid_t result = 0;
    do {
      result = waitpid(pid, &status, WNOHANG);
    } while (result < 0 && errno == EINTR);
    // Ended (reaped now) or no longer ours to wait for (ECHILD).
    return result != 0;
  });
}

}  // namespace quorvel
