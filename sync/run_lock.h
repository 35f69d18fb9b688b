// Taking the user's run lock, which keeps apart the runs that change the notification centre and
// the stored plan ("synchronize" and "clear").
#ifndef QUORVEL_SYNC_RUN_LOCK_H_
#define QUORVEL_SYNC_RUN_LOCK_H_

#include <functional>
#include <memory>

#include "platform/host_services.h"

namespace quorvel {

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
