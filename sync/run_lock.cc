#include "sync/run_lock.h"

#include <utility>

#include "base/paths.h"

namespace quorvel {

ErrorOr<std::unique_ptr<FileLock>> FileRunLock::tryLock() {
  if (!path_) return path_.error();
  const std::string& path = path_.value();
  if (Status created = files_.createDirectories(deletingLastPathComponent(path)); !created) {
    return created.error();
  }
  return files_.lockFile(path, /*wait=*/false);
}

void acquireRunLock(RunLock& lock, MainQueue& mainQueue,
                    std::function<void(ErrorOr<std::unique_ptr<FileLock>> lock)> held) {
  ErrorOr<std::unique_ptr<FileLock>> taken = lock.tryLock();
  if (taken && taken.value() == nullptr) {
    mainQueue.postDelayed(kRunLockRetrySeconds, [&lock, &mainQueue, held = std::move(held)] {
      acquireRunLock(lock, mainQueue, held);
    });
    return;
  }
  held(std::move(taken));
}

}  // namespace quorvel
