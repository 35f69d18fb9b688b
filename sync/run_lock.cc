#include "sync/run_lock.h"

#include <utility>

namespace quorvel {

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
