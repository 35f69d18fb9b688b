#include "platform/posix/file_system_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "base/paths.h"
#include "platform/posix/posix_error.h"
#include "platform/posix/process_backstop.h"
#include "platform/posix/rename_no_replace.h"

namespace quorvel {

namespace {

constexpr std::string_view kTemporaryMarker = ".tmp.";
constexpr std::size_t kTemplateSuffixLength = 6;  // "XXXXXX" of mkostemp
// Spare capacity of a string returned by readFile: simdjson's SIMDJSON_PADDING.
constexpr std::size_t kReadPadding = 64;

struct SplitPath {
  std::string folder;
  std::string name;
};

SplitPath splitPath(const std::string& path) {
  std::size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  std::string trimmed = path.substr(0, end);
  auto slash = trimmed.rfind('/');
  if (slash == std::string::npos) return {".", trimmed};
  return {slash == 0 ? "/" : trimmed.substr(0, slash), trimmed.substr(slash + 1)};
}

std::string join(const std::string& folder, std::string_view name) {
  std::string out = folder;
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

std::string temporaryPrefix(std::string_view name) {
  std::string prefix = ".";
  prefix += name;
  prefix += kTemporaryMarker;
  return prefix;
}

// Removes ".NAME.tmp.PID.XXXXXX" files whose writer process no longer exists. Files of live
// writers (in this or another process) are left alone; so is anything that does not parse.
void removeDeadWritersLeftovers(const std::string& folder, std::string_view name) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), &closedir);
  if (!dir) return;
  const std::string prefix = temporaryPrefix(name);
  while (dirent* entry = readdir(dir.get())) {
    std::string_view entryName(entry->d_name);
    if (!entryName.starts_with(prefix)) continue;
    std::string_view rest = entryName.substr(prefix.size());
    if (rest.size() < kTemplateSuffixLength + 2) continue;
    std::string_view pidText = rest.substr(0, rest.size() - kTemplateSuffixLength - 1);
    if (rest[pidText.size()] != '.') continue;
    pid_t pid = 0;
    auto [end, failure] = std::from_chars(pidText.data(), pidText.data() + pidText.size(), pid);
    if (failure != std::errc() || end != pidText.data() + pidText.size() || pid <= 0) continue;
    if (pid == getpid() || kill(pid, 0) == 0 || errno != ESRCH) continue;
    unlinkat(dirfd(dir.get()), entry->d_name, 0);
  }
}

Status writeAll(int fd, std::string_view bytes, const std::string& path) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return posixError("cannot write", path, errno);
    }
    if (n == 0) return posixError("cannot write", path, EIO);
    written += static_cast<std::size_t>(n);
  }
  return Status::Ok();
}

Status syncFolder(const std::string& folder, const std::string& path) {
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return posixError("cannot write", path, errno);
  int result = fsync(fd);
  int syncError = errno;
  close(fd);
  // Some file systems cannot sync a folder (EINVAL); the rename is as durable as they allow.
  if (result != 0 && syncError != EINVAL) return posixError("cannot write", path, syncError);
  return Status::Ok();
}

// The temporary file of one atomic write; unlinked unless it was renamed into place.
class TemporaryFile {
 public:
  TemporaryFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~TemporaryFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!renamed_) unlink(path_.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  // Closes the descriptor; returns errno on failure, else 0.
  int close() {
    int result = ::close(fd_);
    fd_ = -1;
    return result == 0 ? 0 : errno;
  }
  void markRenamed() { renamed_ = true; }

 private:
  int fd_;
  std::string path_;
  bool renamed_ = false;
};

// A file that replaces `existing` gets its owner and group. Only root may give a file away; for
// anyone else this is the file's own owner already, or it fails and the file stays theirs.
void keepOwner(int fd, const struct stat& existing) {
  if (existing.st_uid != geteuid() || existing.st_gid != getegid()) {
    if (fchown(fd, existing.st_uid, existing.st_gid) != 0) return;  // the file stays ours
  }
}

// Something new that root makes inside a folder of another user belongs to that user, so that
// the user's own later runs can still change it.
void giveToFolderOwner(int fd, const std::string& folder) {
  if (geteuid() != 0) return;
  struct stat parent {};
  if (stat(folder.c_str(), &parent) == 0 && parent.st_uid != 0) {
    if (fchown(fd, parent.st_uid, parent.st_gid) != 0) return;  // it stays root's
  }
}

}  // namespace

ErrorOr<std::string> PosixFileSystem::absolutePath(const std::string& path) {
  if (path.empty())
    return Error{kPosixErrorDomain, ENOENT, "the path is empty", ErrorKind::kNotFound};
  if (path.front() == '/') return quorvel::absolutePath("/", path);
  std::vector<char> buffer(PATH_MAX);
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) {
      const int error = errno;
      return Error{kPosixErrorDomain, error,
                   "the working folder cannot be determined (" +
                       std::generic_category().message(error) + ")",
                   error == ENOENT ? ErrorKind::kNotFound : ErrorKind::kFailed};
    }
    buffer.resize(buffer.size() * 2);
  }
  return quorvel::absolutePath(buffer.data(), path);
}

std::string PosixFileSystem::homeDirectory() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') return home;
  long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  int result = 0;
  while ((result = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
         buffer.size() < (std::size_t{1} << 20)) {
    buffer.resize(buffer.size() * 2);
  }
  if (result != 0 || found == nullptr || found->pw_dir == nullptr) return "";
  return found->pw_dir;
}

namespace {

Error tooLarge(const std::string& path, std::string_view size, std::uintmax_t maxBytes) {
  return Error{kPosixErrorDomain, EFBIG,
               "cannot read " + path + ": file too large (" + std::string(size) +
                   " bytes, at most " + std::to_string(maxBytes) + ")"};
}

// Reads the rest of the open regular file `fd` and closes it, stopping once more than
// `maxBytes` have come (a file that grows while it is read). The file's size is read straight
// into a string of that size; the spare capacity lets a JSON parser that needs padding after the
// text (decodeReminders) use the buffer without a copy.
ErrorOr<std::string> readOpenFile(int fd, std::size_t expected, const std::string& path,
                                  std::uintmax_t maxBytes) {
  std::string content;
  content.reserve(expected + kReadPadding);
  content.resize(expected);
  std::size_t filled = 0;
  char chunk[65536];
  std::optional<Error> failed;
  while (true) {
    // Past the expected size (a file that grew) reads go through `chunk`.
    const bool direct = filled < expected;
    char* target = direct ? content.data() + filled : chunk;
    const std::size_t room = direct ? expected - filled : sizeof chunk;
    const ssize_t n = read(fd, target, room);
    if (n < 0) {
      if (errno == EINTR) continue;
      failed = posixError("cannot read", path, errno);
      break;
    }
    if (n == 0) break;
    if (direct) {
      filled += static_cast<std::size_t>(n);
    } else {
      content.append(chunk, static_cast<std::size_t>(n));
      filled = content.size();
    }
    if (filled > maxBytes) {
      failed = tooLarge(path, "more than " + std::to_string(maxBytes), maxBytes);
      break;
    }
  }
  close(fd);
  if (failed) return *failed;
  if (filled < expected) content.resize(filled);  // the file shrank while it was read
  return content;
}

}  // namespace

ErrorOr<std::string> PosixFileSystem::readFile(const std::string& path, std::uintmax_t maxBytes) {
  // O_NONBLOCK: opening a FIFO without a writer would otherwise wait for one.
  int fd = -1;
  do {
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return posixError("cannot read", path, errno);
  struct stat info {};
  std::optional<Error> refused;
  if (fstat(fd, &info) != 0) {
    refused = posixError("cannot read", path, errno);
  } else if (S_ISDIR(info.st_mode)) {
    refused = posixError("cannot read", path, EISDIR);
  } else if (!S_ISREG(info.st_mode)) {
    refused = Error{kPosixErrorDomain, EINVAL, "cannot read " + path + ": not a regular file"};
  } else if (static_cast<std::uintmax_t>(info.st_size) > maxBytes) {
    refused = tooLarge(path, std::to_string(info.st_size), maxBytes);
  }
  if (refused) {
    close(fd);
    return *refused;
  }
  return readOpenFile(fd, static_cast<std::size_t>(info.st_size), path, maxBytes);
}

Status PosixFileSystem::writeFileAtomically(const std::string& path, std::string_view bytes,
                                            WriteDurability durability, FileAccess access) {
  SplitPath split = splitPath(path);
  if (split.name.empty() || split.name == "." || split.name == "..") {
    return posixError("cannot write", path, EISDIR);
  }
  // Only a regular file or a symbolic link is replaced: a rename over a FIFO, socket or device
  // would turn it into a regular file (as root, /dev/null among them).
  struct stat existing {};
  const bool exists = lstat(path.c_str(), &existing) == 0;
  if (exists && S_ISDIR(existing.st_mode)) return posixError("cannot write", path, EISDIR);
  if (exists && !S_ISREG(existing.st_mode) && !S_ISLNK(existing.st_mode)) {
    return Error{kPosixErrorDomain, EINVAL, "cannot write " + path + ": not a regular file"};
  }
  removeDeadWritersLeftovers(split.folder, split.name);

  mode_t mode = 0600;
  if (access == FileAccess::kKeepExisting && exists && S_ISREG(existing.st_mode)) {
    mode = existing.st_mode & 0777;
  }

  std::string pattern = join(split.folder, temporaryPrefix(split.name)) + std::to_string(getpid()) +
                        "." + std::string(kTemplateSuffixLength, 'X');
  int fd = mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return posixError("cannot write", path, errno);
  TemporaryFile temporary(fd, pattern);

  if (Status written = writeAll(temporary.fd(), bytes, path); !written) return written;
  if (fchmod(temporary.fd(), mode) != 0) return posixError("cannot write", path, errno);
  // A replaced file keeps its owner and group; a new one in a folder of another user (a run as
  // root with that user's home) becomes that user's. Where this process may not give them, the
  // file stays its own.
  if (exists) {
    keepOwner(temporary.fd(), existing);
  } else {
    giveToFolderOwner(temporary.fd(), split.folder);
  }
  if (durability == WriteDurability::kDurable && fsync(temporary.fd()) != 0) {
    return posixError("cannot write", path, errno);
  }
  if (int closeError = temporary.close(); closeError != 0) {
    return posixError("cannot write", path, closeError);
  }
  if (rename(temporary.path().c_str(), path.c_str()) != 0) {
    return posixError("cannot write", path, errno);
  }
  temporary.markRenamed();
  if (durability == WriteDurability::kDurable) return syncFolder(split.folder, path);
  return Status::Ok();
}

ErrorOr<FileVersion> PosixFileSystem::fileVersion(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return posixError("cannot look at", path, errno);
  if (!S_ISREG(info.st_mode)) {
    return Error{kPosixErrorDomain, EINVAL, "cannot look at " + path + ": not a regular file"};
  }
#if defined(QUORVEL_STAT_HAS_ST_MTIMESPEC)
  const struct timespec& modified = info.st_mtimespec;
  const struct timespec& changed = info.st_ctimespec;
#else
  const struct timespec& modified = info.st_mtim;
  const struct timespec& changed = info.st_ctim;
#endif
  auto nanoseconds = [](const struct timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
  };
  return FileVersion{.device = static_cast<std::uint64_t>(info.st_dev),
                     .inode = static_cast<std::uint64_t>(info.st_ino),
                     .size = static_cast<std::uint64_t>(info.st_size),
                     .modifiedNs = nanoseconds(modified),
                     .changedNs = nanoseconds(changed)};
}

bool PosixFileSystem::fileExists(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0;
}

bool PosixFileSystem::isExecutableFile(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

namespace {

// A folder of the user's that others may write to (made under a umask of 000, say) lets them swap
// the files in it.
void closeToOthers(const std::string& path, const struct stat& info) {
  if ((info.st_mode & 022) != 0 && info.st_uid == geteuid()) {
    chmod(path.c_str(), info.st_mode & 07755);
  }
}

}  // namespace

Status PosixFileSystem::createDirectories(const std::string& path) {
  // Mostly the folder is there already: one stat, and the walk only when it is not.
  struct stat leaf {};
  if (stat(path.c_str(), &leaf) == 0) {
    if (!S_ISDIR(leaf.st_mode)) return posixError("cannot create folder", path, ENOTDIR);
    closeToOthers(path, leaf);
    return Status::Ok();
  }
  // Each missing folder from the top down, private to the user whatever the umask.
  std::size_t end = 0;
  while (end != std::string::npos) {
    end = path.find('/', end + 1);
    const std::string prefix = path.substr(0, end);
    if (prefix.empty() || prefix.back() == '/') continue;
    struct stat info {};
    if (stat(prefix.c_str(), &info) == 0) {
      if (!S_ISDIR(info.st_mode)) return posixError("cannot create folder", path, ENOTDIR);
      continue;
    }
    if (mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) {
      return posixError("cannot create folder", path, errno);
    }
    if (int fd = open(prefix.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); fd >= 0) {
      // The umask may only have taken bits away; never more than the owner's.
      fchmod(fd, 0700);
      giveToFolderOwner(fd, deletingLastPathComponent(prefix));
      close(fd);
    }
  }
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return posixError("cannot create folder", path, errno);
  if (!S_ISDIR(info.st_mode)) return posixError("cannot create folder", path, ENOTDIR);
  closeToOthers(path, info);
  return Status::Ok();
}

Status PosixFileSystem::removeItem(const std::string& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return posixError("cannot remove", path, errno);
  std::error_code error;
  std::filesystem::remove_all(path, error);
  if (error) return posixError("cannot remove", path, error.value());
  return Status::Ok();
}

Status PosixFileSystem::moveItem(const std::string& from, const std::string& to) {
  if (int error = renameNoReplace(from.c_str(), to.c_str()); error != 0) {
    return posixError("cannot move", from, error);
  }
  return Status::Ok();
}

namespace {

class PosixFileLock final : public FileLock {
 public:
  explicit PosixFileLock(int fd) : fd_(fd) {}
  ~PosixFileLock() override { close(fd_); }  // closing releases the lock
  PosixFileLock(const PosixFileLock&) = delete;
  PosixFileLock& operator=(const PosixFileLock&) = delete;

 private:
  int fd_;
};

}  // namespace

ErrorOr<std::unique_ptr<FileLock>> PosixFileSystem::lockFile(const std::string& path, bool wait) {
  struct stat before {};
  const bool existed = lstat(path.c_str(), &before) == 0;
  int fd = -1;
  do {
    fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return posixError("cannot open", path, errno);
  if (!existed) giveToFolderOwner(fd, splitPath(path).folder);
  auto lock = std::make_unique<PosixFileLock>(fd);
  // Tried without waiting first: only a lock held elsewhere makes the process wait, and the
  // process's backstop watches from then on.
  int how = LOCK_EX | LOCK_NB;
  while (flock(fd, how) != 0) {
    if (errno == EWOULDBLOCK && (how & LOCK_NB) != 0) {
      if (!wait) return std::unique_ptr<FileLock>();
      backstopBeforeBlocking();
      how = LOCK_EX;
      continue;
    }
    if (errno != EINTR) return posixError("cannot lock", path, errno);
  }
  return std::unique_ptr<FileLock>(std::move(lock));
}

std::string PosixFileSystem::resolveSymlinks(const std::string& absolutePath) {
  if (char* resolved = realpath(absolutePath.c_str(), nullptr)) {
    std::string out(resolved);
    std::free(resolved);
    return out;
  }
  if (absolutePath.empty() || absolutePath.front() != '/') return absolutePath;

  // Mostly only the last components are missing: the longest prefix that resolves is found from
  // the end, and the rest appended as it is. A ".." among the missing components could lead back
  // into folders that exist (and links to follow), so those paths take the walk below.
  std::vector<std::string_view> components;
  for (std::size_t start = 0; start < absolutePath.size();) {
    std::size_t end = absolutePath.find('/', start);
    if (end == std::string::npos) end = absolutePath.size();
    if (end > start) components.emplace_back(absolutePath.data() + start, end - start);
    start = end + 1;
  }
  for (std::size_t kept = components.size(); kept-- > 0;) {
    if (components[kept] == "..") break;
    std::string prefix;
    for (std::size_t i = 0; i < kept; ++i) prefix.append("/").append(components[i]);
    char* resolved = kept == 0 ? nullptr : realpath(prefix.c_str(), nullptr);
    if (kept > 0 && resolved == nullptr) continue;
    std::string out = resolved != nullptr ? std::string(resolved) : std::string("/");
    std::free(resolved);
    for (std::size_t i = kept; i < components.size(); ++i) {
      if (components[i] != ".") out = join(out, components[i]);
    }
    return out;
  }

  // Walk the components: every prefix that exists is resolved by realpath (so ".." after a
  // link goes to the link target's parent); past the existing part, "." and ".." are lexical.
  std::string current = "/";
  std::size_t start = 0;
  while (start < absolutePath.size()) {
    std::size_t end = absolutePath.find('/', start);
    if (end == std::string::npos) end = absolutePath.size();
    std::string_view component(absolutePath.data() + start, end - start);
    start = end + 1;
    if (component.empty() || component == ".") continue;
    if (component == "..") {
      auto slash = current.rfind('/');
      current = slash == 0 ? "/" : current.substr(0, slash);
      continue;
    }
    current = join(current, component);
    if (char* resolved = realpath(current.c_str(), nullptr)) {
      current = resolved;
      std::free(resolved);
    }
  }
  return current;
}

}  // namespace quorvel
