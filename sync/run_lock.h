// Taking the user's run lock, which keeps apart the runs that change the notification centre and
// the stored plan ("synchronize" and "clear").
#ifndef QUORVEL_SYNC_RUN_LOCK_H_
#define QUORVEL_SYNC_RUN_LOCK_H_

#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "platform/host_services.h"

namespace quorvel {

// The run lock as a lock on one file of the user's folders, through the file system.
class FileRunLock final : public RunLock {
 public:
  // `path` is the lock file (its folder is created when missing), or the error that says why the
  // user's folders have none; `files` must outlive this.
  FileRunLock(ErrorOr<std::string> path, FileSystem& files)
      : path_(std::move(path)), files_(files) {}

  // Never waits: a lock held elsewhere gives a null lock at once.
  ErrorOr<std::unique_ptr<FileLock>> tryLock() override;

 private:
  const ErrorOr<std::string> path_;
  FileSystem& files_;
};

// How often a run that waits for the lock tries again.
inline constexpr double kRunLockRetrySeconds = 0.02;

// Takes the lock, at once when it is free, else by trying again on the main queue every
// kRunLockRetrySeconds for as long as another run holds it; the main thread stays free meanwhile,
// so the run's own watchdog bounds the wait. `held` then runs on the main thread with the held
// lock, or with the error when the lock cannot be used at all. REQUIRES: main thread.
void acquireRunLock(RunLock& lock, MainQueue& mainQueue,
                    std::function<void(ErrorOr<std::unique_ptr<FileLock>> lock)> held);

}  // namespace quorvel

#endif  // QUORVEL_SYNC_RUN_LOCK_H_
