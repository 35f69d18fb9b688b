// The per-user run lock on POSIX: an exclusive lock on a file in the user's state folder.
#ifndef QUORVEL_PLATFORM_POSIX_RUN_LOCK_POSIX_H_
#define QUORVEL_PLATFORM_POSIX_RUN_LOCK_POSIX_H_

#include <memory>
#include <string>

#include "platform/host_services.h"

namespace quorvel {

// Locks `path` (its folder is created when missing) through `files`, which must outlive this.
class PosixRunLock final : public RunLock {
 public:
  PosixRunLock(std::string path, FileSystem& files) : path_(std::move(path)), files_(files) {}

  ErrorOr<std::unique_ptr<FileLock>> tryLock() override;

 private:
  std::string path_;
  FileSystem& files_;
};

}  // namespace quorvel

#endif  // QUORVEL_PLATFORM_POSIX_RUN_LOCK_POSIX_H_
