#include "platform/linux/presenter_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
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

constexpr const char* kPresenterLockErrorDomain = "QuorvelPresenterLock";

std::optional<FileOwnership> ownership(const struct stat& status) {
  return FileOwnership{status.st_uid, status.st_mode};
}

// The refusal of the lock file at `path` (open as `fd`, or not yet made: -1) and its folder.
std::optional<Error> refusal(const std::string& path, int fd) {
  const std::string folder = deletingLastPathComponent(path);
  struct stat folderStatus {};
  if (::stat(folder.c_str(), &folderStatus) != 0) return posixError("cannot read", folder, errno);
  std::optional<FileOwnership> file;
  if (fd >= 0) {
    struct stat fileStatus {};
    if (::fstat(fd, &fileStatus) != 0) return posixError("cannot read", path, errno);
    file = ownership(fileStatus);
  }
  if (std::optional<std::string> why =
          presenterLockRefusal(path, *ownership(folderStatus), file, ::geteuid())) {
    return Error{kPresenterLockErrorDomain, EPERM, *why};
  }
  return std::nullopt;
}

std::string userText(uid_t user) { return "user " + std::to_string(user); }

}  // namespace

std::optional<std::string> presenterLockRefusal(const std::string& path,
                                                const FileOwnership& folder,
                                                const std::optional<FileOwnership>& file,
                                                uid_t user) {
  const std::string refused = "the presenter lock " + path + " is refused: ";
  if (folder.owner != user) {
    return refused + "its folder belongs to " + userText(folder.owner) + ", not to " +
           userText(user);
  }
  if ((folder.mode & (S_IWGRP | S_IWOTH)) != 0) {
    return refused + "others may write to its folder, so another user may have made it";
  }
  if (file && file->owner != user) {
    return refused + "it belongs to " + userText(file->owner) + ", not to " + userText(user);
  }
  return std::nullopt;
}

std::optional<std::string> presenterLockPath(const std::optional<std::string>& runtimeDir) {
  if (!runtimeDir || runtimeDir->empty() || runtimeDir->front() != '/') return std::nullopt;
  return appendingPathComponent(*runtimeDir, kPresenterLockFileName);
}

ErrorOr<PresenterLock> PresenterLock::hold(const std::string& path, double seconds) {
  // Nothing is made in a folder that is not the user's own.
  if (std::optional<Error> refused = refusal(path, -1)) return *refused;
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK,
                0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return posixError("cannot open", path, errno);
  PresenterLock lock(fd);
  if (std::optional<Error> refused = refusal(path, fd)) return *refused;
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

ErrorOr<bool> presenterHoldsLock(const std::string& path) {
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  if (std::optional<Error> refused = refusal(path, fd)) {
    ::close(fd);
    return *refused;
  }
  const bool held = lockRetrying(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);  // also lets go of the lock when it was taken
  return held;
}

}  // namespace quorvel
