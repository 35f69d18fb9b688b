/*
 * Creates the lock file's folder, then tries the lock without waiting, so a held lock fails at
 * once.
 */
#include "platform/posix/run_lock_posix.h"

#include "base/paths.h"

namespace quorvel {

ErrorOr<std::unique_ptr<FileLock>> PosixRunLock::tryLock() {
  if (Status created = files_.createDirectories(deletingLastPathComponent(path_)); !created) {
    return created.error();
  }
  return files_.lockFile(path_, /*wait=*/false);
}

}  // namespace quorvel
