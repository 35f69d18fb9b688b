#include "platform/posix/workspace_posix.h"

#include <sys/wait.h>

#include <cerrno>

#include "platform/posix/spawn.h"

namespace quorvel {

PosixWorkspace::~PosixWorkspace() {
  std::lock_guard lock(mutex_);
  reapFinishedLocked();
}

bool PosixWorkspace::openURL(const std::string& url) {
  if (url.empty() || url.front() == '-') return false;
  std::lock_guard lock(mutex_);
  reapFinishedLocked();
  ErrorOr<pid_t> started = spawnProcess("xdg-open", {url}, SpawnOptions{.searchPath = true});
  if (!started) return false;
  running_.push_back(started.value());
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
