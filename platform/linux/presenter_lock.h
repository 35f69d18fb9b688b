// Whether the desktop presenter runs, found out without the session bus (and without loading
// libsystemd): the running presenter holds a shared lock (flock) on a file in the user's runtime
// folder for as long as it runs, and a probe that cannot take that lock exclusively, without
// waiting, knows that one runs. The lock goes with the presenter's process, however it ends.
#ifndef QUORVEL_PLATFORM_LINUX_PRESENTER_LOCK_H_
#define QUORVEL_PLATFORM_LINUX_PRESENTER_LOCK_H_

#include <sys/types.h>

#include <optional>
#include <string>

#include "base/error.h"

namespace quorvel {

inline constexpr const char* kPresenterLockFileName = "quorvel-notifications-presenter.lock";

// The lock file in the runtime folder `runtimeDir` ($XDG_RUNTIME_DIR: per user and machine, gone
// at the user's last logout); none when that is unset or not absolute.
std::optional<std::string> presenterLockPath(const std::optional<std::string>& runtimeDir);

// Who owns a file or folder, and its permission bits.
struct FileOwnership {
  uid_t owner = 0;
  mode_t mode = 0;
};

// Why a lock file at `path`, with that folder and (when it exists) that file, is not the user's
// own, so that its lock says nothing of the user's presenter: the folder belongs to another user,
// or others than its owner may write to it (someone else could make the file first, or replace
// it), or the file belongs to another user. None when it is the user's (`user`) own.
std::optional<std::string> presenterLockRefusal(const std::string& path,
                                                const FileOwnership& folder,
                                                const std::optional<FileOwnership>& file,
                                                uid_t user);

// The presenter's hold on the lock, kept while this object lives. Move only.
class PresenterLock {
 public:
  // Takes a shared lock on the file at `path`, created (0600) when missing. A probe holds the
  // lock for a moment only: taking it is tried for at most `seconds`. Presenters of the same user
  // on other session buses share it. The descriptor is closed on exec, so that the agents the
  // presenter starts do not hold it. A lock file or folder that is not the user's own
  // (presenterLockRefusal) is refused with an error that says why, and no file is made in a
  // folder that is not.
  static ErrorOr<PresenterLock> hold(const std::string& path, double seconds = 1.0);

  PresenterLock(PresenterLock&& other) noexcept;
  PresenterLock& operator=(PresenterLock&& other) noexcept;
  PresenterLock(const PresenterLock&) = delete;
  PresenterLock& operator=(const PresenterLock&) = delete;
  ~PresenterLock();

 private:
  explicit PresenterLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Whether a presenter holds the lock at `path`: false when there is no such file or its lock can
// be taken exclusively (and it is let go at once), and when the file cannot be opened; an error
// that says why when the file or its folder is not the user's own (presenterLockRefusal), whose
// lock tells nothing. Creates nothing and never waits.
ErrorOr<bool> presenterHoldsLock(const std::string& path);

}  // namespace quorvel

#endif  // QUORVEL_PLATFORM_LINUX_PRESENTER_LOCK_H_
