#include "platform/local/center_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <random>
#include <utility>

#include "platform/paths.h"
#include "platform/posix/posix_error.h"

namespace quorvel {

namespace {

// An exclusive flock, released when the descriptor closes.
class FileLock {
 public:
  explicit FileLock(int fd) : fd_(fd) {}
  ~FileLock() {
    if (fd_ >= 0) close(fd_);
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_;
};

}  // namespace

CenterStore::CenterStore(std::string directory, FileSystem& files, Clock& clock)
    : directory_(std::move(directory)), files_(files), clock_(clock) {}

std::string CenterStore::statePath() const {
  return appendingPathComponent(directory_, kCenterStateFileName);
}

std::string CenterStore::lockPath() const {
  return appendingPathComponent(directory_, kCenterLockFileName);
}

Status CenterStore::update(const std::function<bool(CenterState&)>& change) {
  if (Status created = files_.createDirectories(directory_); !created) return created;
  const std::string lock = lockPath();
  int fd = -1;
  do {
    fd = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return posixError("cannot open", lock, errno);
  FileLock held(fd);
  while (flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) return posixError("cannot lock", lock, errno);
  }

  ErrorOr<CenterState> state = readState();
  if (!state) return state.error();
  if (!change(state.value())) return Status::Ok();
  return files_.writeFileAtomically(statePath(), serializeCenterState(state.value()),
                                    WriteDurability::kDurable);
}

ErrorOr<CenterState> CenterStore::readState() {
  const std::string path = statePath();
  ErrorOr<std::string> text = files_.readFile(path);
  if (!text) {
    if (!files_.fileExists(path)) return CenterState{};
    return text.error();
  }
  ErrorOr<CenterState> state = parseCenterState(text.value());
  if (state) return state;
  if (Status kept = keepCorruptAside(); !kept) return kept.error();
  return CenterState{};
}

Status CenterStore::keepCorruptAside() {
  const std::string path = statePath();
  std::string base = path + ".corrupt-" +
                     std::to_string(millisecondsFromSeconds(clock_.secondsSinceEpoch()) / 1000);
  std::string aside = base;
  for (int suffix = 1; files_.fileExists(aside); ++suffix) {
    aside = base + "-" + std::to_string(suffix);
  }
  if (std::rename(path.c_str(), aside.c_str()) != 0) {
    return posixError("cannot move aside the corrupt state file", path, errno);
  }
  return Status::Ok();
}

std::string randomHexToken() {
  std::random_device device;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (int word = 0; word < 4; ++word) {
    std::uint32_t bits = device();
    for (int nibble = 0; nibble < 8; ++nibble, bits >>= 4) token.push_back(kHex[bits & 0xF]);
  }
  return token;
}

}  // namespace quorvel
