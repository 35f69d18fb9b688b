// Files and paths on a POSIX system.
#ifndef QUORVEL_PLATFORM_POSIX_FILE_SYSTEM_POSIX_H_
#define QUORVEL_PLATFORM_POSIX_FILE_SYSTEM_POSIX_H_

#include <string>
#include <string_view>

#include "platform/host_services.h"

namespace quorvel {

// The real file system. Stateless; safe for concurrent access. Errors are in kPosixErrorDomain
// with errno as the code and a description such as "cannot read /x/y: No such file or directory".
class PosixFileSystem final : public FileSystem {
 public:
  PosixFileSystem() = default;

  // getcwd() for a relative path.
  ErrorOr<std::string> absolutePath(const std::string& path) override;
  // $HOME when set and not empty, else the password database's entry for the real user id, else
  // an empty string.
  std::string homeDirectory() override;
  // Opens without blocking and checks the open file before reading, so a FIFO or device is
  // refused at once. A regular file comes back with at least 64 bytes of spare capacity, so
  // decodeReminders(std::string&&) can parse it in place without copying it.
  ErrorOr<std::string> readFile(const std::string& path, std::uintmax_t maxBytes) override;
  // Writes to a temporary file ".NAME.tmp.PID.XXXXXX" in the target's folder (created with
  // O_EXCL, so a planted symbolic link is never followed), then renames it over the target. The
  // temporary file is removed on every failure; temporary files of the same target left by
  // writers whose process no longer exists are removed first. kDurable also syncs the file before
  // and the folder after the rename.
  Status writeFileAtomically(const std::string& path, std::string_view bytes,
                             WriteDurability durability, FileAccess access) override;
  // From stat(): device, inode, size, and the modification and status change times in
  // nanoseconds.
  ErrorOr<FileVersion> fileVersion(const std::string& path) override;
  bool fileExists(const std::string& path) override;
  // A regular file (after following links) that access(X_OK) allows.
  bool isExecutableFile(const std::string& path) override;
  // Like `mkdir -p` with mode 0700; an existing folder is success, an existing non-folder an
  // error. Folders that root makes in another user's folder are given to that user.
  Status createDirectories(const std::string& path) override;
  // Removes a file, a symbolic link (not its target) or a folder with everything in it. A missing
  // item is an error (ENOENT).
  Status removeItem(const std::string& path) override;
  // renameNoReplace: an exclusive rename; where the file system lacks it, a check and a rename.
  Status moveItem(const std::string& from, const std::string& to) override;
  // flock on a descriptor opened with O_NOFOLLOW; the lock is released when it is destroyed.
  ErrorOr<std::unique_ptr<FileLock>> lockFile(const std::string& path, bool wait) override;
  // realpath() when the path exists; otherwise the longest existing prefix is resolved and the
  // rest appended with "." and ".." removed lexically.
  std::string resolveSymlinks(const std::string& absolutePath) override;
};

}  // namespace quorvel

#endif  // QUORVEL_PLATFORM_POSIX_FILE_SYSTEM_POSIX_H_
