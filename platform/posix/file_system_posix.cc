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
#include <system_error>
#include <utility>
#include <vector>

#include "platform/posix/posix_error.h"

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

}  // namespace

std::string PosixFileSystem::currentDirectory() {
  std::vector<char> buffer(PATH_MAX);
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return "/";
    buffer.resize(buffer.size() * 2);
  }
  return std::string(buffer.data());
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

// Reads the rest of the open file `fd` and closes it. A regular file is read straight into a
// string of its size. The spare capacity lets a JSON parser that needs padding after the text
// (decodeReminders) use the buffer without a copy.
ErrorOr<std::string> readOpenFile(int fd, const std::string& path) {
  std::string content;
  std::size_t expected = 0;
  struct stat info {};
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
    expected = static_cast<std::size_t>(info.st_size);
    content.reserve(expected + kReadPadding);
    content.resize(expected);
  }
  std::size_t filled = 0;
  char chunk[65536];
  while (true) {
    // Past the expected size (a file that grew, or one without a size) reads go through `chunk`.
    const bool direct = filled < expected;
    char* target = direct ? content.data() + filled : chunk;
    const std::size_t room = direct ? expected - filled : sizeof chunk;
    ssize_t n = read(fd, target, room);
    if (n < 0) {
      if (errno == EINTR) continue;
      Error error = posixError("cannot read", path, errno);
      close(fd);
      return error;
    }
    if (n == 0) break;
    if (direct) {
      filled += static_cast<std::size_t>(n);
    } else {
      content.append(chunk, static_cast<std::size_t>(n));
    }
  }
  close(fd);
  if (filled < expected) content.resize(filled);  // the file shrank while it was read
  return content;
}

int openForReading(const std::string& path, int extraFlags) {
  int fd = -1;
  do {
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | extraFlags);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

ErrorOr<std::string> PosixFileSystem::readFile(const std::string& path) {
  const int fd = openForReading(path, 0);
  if (fd < 0) return posixError("cannot read", path, errno);
  return readOpenFile(fd, path);
}

ErrorOr<std::string> PosixFileSystem::readRegularFile(const std::string& path,
                                                      std::uintmax_t maxBytes) {
  // O_NONBLOCK: opening a FIFO without a writer would otherwise wait for one.
  const int fd = openForReading(path, O_NONBLOCK);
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
    refused = Error{kPosixErrorDomain, EFBIG,
                    "cannot read " + path + ": file too large (" + std::to_string(info.st_size) +
                        " bytes, at most " + std::to_string(maxBytes) + ")"};
  }
  if (refused) {
    close(fd);
    return *refused;
  }
  return readOpenFile(fd, path);
}

Status PosixFileSystem::writeFileAtomically(const std::string& path, std::string_view bytes,
                                            WriteDurability durability) {
  SplitPath split = splitPath(path);
  if (split.name.empty() || split.name == "." || split.name == "..") {
    return posixError("cannot write", path, EISDIR);
  }
  removeDeadWritersLeftovers(split.folder, split.name);

  mode_t mode = 0600;
  struct stat existing {};
  if (stat(path.c_str(), &existing) == 0) mode = existing.st_mode & 07777;

  std::string pattern = join(split.folder, temporaryPrefix(split.name)) + std::to_string(getpid()) +
                        "." + std::string(kTemplateSuffixLength, 'X');
  int fd = mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return posixError("cannot write", path, errno);
  TemporaryFile temporary(fd, pattern);

  if (Status written = writeAll(temporary.fd(), bytes, path); !written) return written;
  if (fchmod(temporary.fd(), mode) != 0) return posixError("cannot write", path, errno);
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

bool PosixFileSystem::fileExists(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0;
}

bool PosixFileSystem::isExecutableFile(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

Status PosixFileSystem::createDirectories(const std::string& path) {
  std::error_code error;
  std::filesystem::create_directories(path, error);
  if (!error) {
    struct stat info {};
    if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return Status::Ok();
    error = std::make_error_code(std::errc::not_a_directory);
  }
  return posixError("cannot create folder", path, error.value());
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
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return Status::Ok();
  }
  if (errno != EINVAL && errno != ENOSYS) return posixError("cannot move", from, errno);
  struct stat info {};
  if (lstat(to.c_str(), &info) == 0) return posixError("cannot move", from, EEXIST);
  if (rename(from.c_str(), to.c_str()) != 0) return posixError("cannot move", from, errno);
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
  int fd = -1;
  do {
    fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return posixError("cannot open", path, errno);
  auto lock = std::make_unique<PosixFileLock>(fd);
  while (flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB)) != 0) {
    if (errno == EWOULDBLOCK && !wait) return std::unique_ptr<FileLock>();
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
