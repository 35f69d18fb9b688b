// A file system held in memory: folders, regular files (with an executable bit) and symbolic
// links, with the same answers and errors as the real one for what the agent asks of it. It logs
// every call, so a test can check what was touched and in which order.
#ifndef QUORVEL_TESTS_SUPPORT_IN_MEMORY_FILE_SYSTEM_H_
#define QUORVEL_TESTS_SUPPORT_IN_MEMORY_FILE_SYSTEM_H_

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host_services.h"

namespace quorvel::testing {

// Paths are absolute; a relative path is taken from the current directory. Safe for concurrent
// access.
class InMemoryFileSystem final : public FileSystem {
 public:
  // Starts with the folders "/" and `home`; the current directory is `home`.
  explicit InMemoryFileSystem(std::string home = "/home/user");

  // Setting up, without log entries. Missing parent folders are made.
  void addFile(const std::string& path, std::string_view bytes, bool executable = false);
  void addFolder(const std::string& path);
  void addSymlink(const std::string& path, const std::string& target);
  // An empty path, or one where no folder is (also once it has been removed): the working folder
  // cannot be determined.
  void setCurrentDirectory(std::string path);
  void setHomeDirectory(std::string path);

  // Looking, without log entries: a file's bytes (links followed), or none.
  std::optional<std::string> contents(const std::string& path) const;
  bool isFolder(const std::string& path) const;
  // Every path that exists, links and folders included, in order.
  std::vector<std::string> paths() const;

  // The calls in order, as "<verb> <path>": absolute, home, read, write, exists, executable, mkdir,
  // remove, move (with "<from> -> <to>"), lock, resolve.
  std::vector<std::string> log() const;
  void clearLog();
  // Adds an entry of another double to the log, so that the order across doubles shows.
  void note(std::string entry);

  ErrorOr<std::string> absolutePath(const std::string& path) override;
  std::string homeDirectory() override;
  ErrorOr<std::string> readFile(const std::string& path, std::uintmax_t maxBytes) override;
  Status writeFileAtomically(const std::string& path, std::string_view bytes,
                             WriteDurability durability, FileAccess access) override;
  bool fileExists(const std::string& path) override;
  bool isExecutableFile(const std::string& path) override;
  Status createDirectories(const std::string& path) override;
  Status removeItem(const std::string& path) override;
  Status moveItem(const std::string& from, const std::string& to) override;
  ErrorOr<std::unique_ptr<FileLock>> lockFile(const std::string& path, bool wait) override;
  std::string resolveSymlinks(const std::string& absolutePath) override;

 private:
  struct Node {
    enum class Type { kFolder, kFile, kLink } type = Type::kFolder;
    std::string bytes;  // kFile: the content; kLink: the target
    bool executable = false;
    // kFile: which file it is, as an inode number tells: a lock is on the file, not on its name,
    // and a file that replaces another is a new one.
    std::uint64_t file = 0;
  };
  class Lock;

  // Where a path leads: `path` is normal, with every link followed (the last component only when
  // asked). `error` is 0, or ELOOP for too many links, or ENOENT or ENOTDIR when a component
  // before the last is missing or no folder; the last one may be missing.
  struct Lookup {
    std::string path;
    int error = 0;
  };

  // `path` made absolute and lexically normal ("." and ".." removed, no trailing slash). For
  // setting up only: a lookup takes ".." after the links before it, as the kernel does.
  std::string normal(const std::string& path) const;
  // `path` walked component by component: a link is followed where it stands, so a ".." after it
  // leaves the folder it points at.
  Lookup lookup(const std::string& path, bool followLast) const;
  // The path with every link followed, when everything on it exists (as realpath gives it).
  std::optional<std::string> existing(const std::string& path) const;
  const Node* find(const std::string& resolvedPath) const;
  void addParents(const std::string& normalPath);
  void record(std::string entry);
  Node newFile(std::string_view bytes, bool executable);
  Error failure(const char* action, const std::string& path, int errorNumber) const;

  mutable std::mutex mutex_;
  std::condition_variable unlocked_;
  std::map<std::string, Node> nodes_;  // by normal path
  std::set<std::uint64_t> locked_;     // files
  std::uint64_t lastFile_ = 0;
  std::string cwd_;
  std::string home_;
  std::vector<std::string> log_;
};

}  // namespace quorvel::testing

#endif  // QUORVEL_TESTS_SUPPORT_IN_MEMORY_FILE_SYSTEM_H_
