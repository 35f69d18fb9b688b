#include "platform/linux/presenter_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>
#include <utility>

#include "base/paths.h"
#include "platform/posix/posix_error.h"

namespace quorvel {

namespace {

// flock, tried again when a signal interrupts it.
int lockRetrying(int fd, int operation) {
  int r = 0;
  do {
    r = ::flock(fd, operation);
  } while (r != 0 && errno == EINTR);
  return r;
}

}  // namespace

std::optional<std::string> presenterLockPath(const std::optional<std::string>& runtimeDir) {
  if (!runtimeDir || runtimeDir->empty() || runtimeDir->front() != '/') return std::nullopt;
  return appendingPathComponent(*runtimeDir, kPresenterLockFileName);
}

ErrorOr<PresenterLock> PresenterLock::hold(const std::string& path, double seconds) {
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK,
                0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return posixError("cannot open", path, errno);
  PresenterLock lock(fd);
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::duration<double>(std::max(seconds, 0.0));
  while (lockRetrying(fd, LOCK_SH | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) {
      return posixError("cannot lock", path, errno);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return lock;
}

PresenterLock::PresenterLock(PresenterLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

PresenterLock& PresenterLock::operator=(PresenterLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

PresenterLock::~PresenterLock() {
  if (fd_ >= 0) ::close(fd_);
}

bool presenterHoldsLock(const std::string& path) {
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  const bool held = lockRetrying(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);  // also lets go of the lock when it was taken
  return held;
}

}  // namespace quorvel
