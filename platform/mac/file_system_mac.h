// Files and paths on macOS.
#ifndef QUORVEL_PLATFORM_MAC_FILE_SYSTEM_MAC_H_
#define QUORVEL_PLATFORM_MAC_FILE_SYSTEM_MAC_H_

#include <memory>
#include <string>
#include <string_view>

#include "platform/host_services.h"
#include "platform/posix/file_system_posix.h"

namespace quorvel {

// NSFileManager where its documented behaviour is what the FileSystem contract asks, the POSIX
// implementation where it is not:
// - NSFileManager: the home folder (homeDirectoryForCurrentUser: the user's real home, which
//   launchd's LaunchAgents folder belongs to, whatever HOME says), whether a file exists
//   (fileExistsAtPath:, which follows links like a stat) and removing an item
//   (removeItemAtPath:error:, a file, a link itself or a folder with everything in it).
// - PosixFileSystem, whose system calls macOS has as Linux does: absolute paths (getcwd for the
//   working folder); bounded reads that refuse a FIFO or device before a byte is read (NSData
//   would block on a FIFO and read a file of any size); atomic writes that keep a replaced file's
//   mode, owner and group and sync the folder (NSData's atomic write does neither); executability
//   of a regular file only (isExecutableFileAtPath: also accepts folders); private folders
//   whatever the umask; the exclusive rename (renamex_np with RENAME_EXCL, where NSFileManager
//   checks then moves); flock; realpath.
// Safe for concurrent access.
class MacFileSystem final : public FileSystem {
 public:
  MacFileSystem() = default;

  ErrorOr<std::string> absolutePath(const std::string& path) override {
    return posix_.absolutePath(path);
  }
  // The user's home folder; an empty string when it has no UTF-8 path.
  std::string homeDirectory() override;
  ErrorOr<std::string> readFile(const std::string& path, std::uintmax_t maxBytes) override {
    return posix_.readFile(path, maxBytes);
  }
  Status writeFileAtomically(const std::string& path, std::string_view bytes,
                             WriteDurability durability, FileAccess access) override {
    return posix_.writeFileAtomically(path, bytes, durability, access);
  }
  bool fileExists(const std::string& path) override;
  bool isExecutableFile(const std::string& path) override { return posix_.isExecutableFile(path); }
  Status createDirectories(const std::string& path) override {
    return posix_.createDirectories(path);
  }
  // A missing item is an error of the kind kNotFound.
  Status removeItem(const std::string& path) override;
  Status moveItem(const std::string& from, const std::string& to) override {
    return posix_.moveItem(from, to);
  }
  ErrorOr<std::unique_ptr<FileLock>> lockFile(const std::string& path, bool wait) override {
    return posix_.lockFile(path, wait);
  }
  std::string resolveSymlinks(const std::string& absolutePath) override {
    return posix_.resolveSymlinks(absolutePath);
  }

 private:
  PosixFileSystem posix_;
};

}  // namespace quorvel

#endif  // QUORVEL_PLATFORM_MAC_FILE_SYSTEM_MAC_H_
