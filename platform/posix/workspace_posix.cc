#include "platform/posix/workspace_posix.h"

#include <thread>

#include "platform/posix/spawn.h"

namespace quorvel {
namespace {

void waitForOpener(pid_t pid, Logger* logger) {
  const ErrorOr<int> ended = waitForChild(pid, "xdg-open");
  if (logger == nullptr || (ended && ended.value() == 0)) return;
  if (ended) {
    logger->log(LogLevel::kError,
                "xdg-open failed with exit status " + std::to_string(ended.value()));
  } else if (ended.error().code != 0) {
    logger->log(LogLevel::kError, ended.error().description);
  }
}

}  // namespace

PosixWorkspace::~PosixWorkspace() {
  std::unique_lock lock(waiters_->mutex);
  waiters_->ended.wait(lock, [this] { return waiters_->running == 0; });
}

bool PosixWorkspace::openURL(const std::string& url) {
  if (url.empty() || url.front() == '-') {
    if (logger_ != nullptr)
      logger_->log(LogLevel::kError,
                   "a URL that is empty or begins with "
                   "\"-\" is not handed to xdg-open");
    return false;
  }
  ErrorOr<pid_t> started = spawnProcess("xdg-open", {url}, SpawnOptions{.searchPath = true});
  if (!started) {
    if (logger_ != nullptr) {
      logger_->log(LogLevel::kError, "xdg-open could not be started (is xdg-utils installed?): " +
                                         started.error().description);
    }
    return false;
  }
  {
    std::lock_guard lock(waiters_->mutex);
    ++waiters_->running;
  }
  // Detached: a thread that has ended is never left unjoined when the process ends.
  std::thread([waiters = waiters_, pid = started.value(), logger = logger_] {
    waitForOpener(pid, logger);
    std::lock_guard lock(waiters->mutex);
    --waiters->running;
    waiters->ended.notify_all();
  }).detach();
  return true;
}

}  // namespace quorvel
