// The state file of the local notification centre, shared by every process of the user.
#ifndef QUORVEL_PLATFORM_LOCAL_CENTER_STORE_H_
#define QUORVEL_PLATFORM_LOCAL_CENTER_STORE_H_

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "base/error.h"
#include "platform/host_services.h"
#include "platform/local/center_state.h"
#include "platform/local/presenter_wakeup.h"
#include "platform/posix/file_cache.h"

namespace quorvel {

inline constexpr const char* kCenterStateFileName = "notification-center.json";
inline constexpr const char* kCenterLockFileName = "notification-center.lock";
// Largest state file read, and so the largest written: far more than years of notifications
// take.
inline constexpr std::uintmax_t kMaxCenterStateBytes = std::uintmax_t{64} << 20;
// Room that additions leave free below kMaxCenterStateBytes for what the centre notes of the
// notifications it keeps (deliveries, presentations, what the desktop presenter handled, clicks),
// so that those notes still fit once additions are refused.
inline constexpr std::uintmax_t kCenterStateHeadroomBytes = std::uintmax_t{1} << 20;

// Reads and replaces the state file under an exclusive lock, so that any number of processes and
// threads may update it at once without losing a change. The file is read only when it is not the
// version last read (FileCache): an access that finds it as the last one left it parses nothing.
// Safe for concurrent access.
class CenterStore {
 public:
  // `directory` holds the state file and the lock file; it is created when missing. An error
  // instead (the user's folders have none): every update fails with it. `clock` dates
  // the copy of a corrupt state file. `logger` (may be null) is told of a corrupt state file set
  // aside. `presenter`, when given, is told after each write that leaves requests pending or
  // removes a delivered notification, once the lock is released; after any other access that
  // leaves requests pending or delivered notifications that the presenter has not handled, it is
  // asked to make sure that it runs (PresenterWakeup::ensureRunning). Both must outlive the store.
  CenterStore(ErrorOr<std::string> directory, FileSystem& files, Clock& clock,
              Logger* logger = nullptr, PresenterWakeup* presenter = nullptr);

  const ErrorOr<std::string>& directory() const { return directory_; }
  // REQUIRES: directory() is a folder.
  std::string statePath() const;
  std::string lockPath() const;

  // Takes an exclusive flock on the lock file (waiting for it without a time limit), takes the
  // state as the file holds it then, runs `change` on it, replaces the state file atomically and
  // durably when `change` returns true, and releases the lock. A missing state file reads as the
  // empty state. A state file that can never be read as one is renamed aside to
  // "notification-center.json.corrupt-<unix-seconds>" (with "-1", "-2", ... when taken) and reads
  // as the empty state: one that does not parse, one larger than kMaxCenterStateBytes, and
  // anything that is no readable regular file (a folder, a FIFO, a file without read
  // permission). Errors: the folder or the lock file cannot be created, the state cannot be read
  // (for another reason, such as too many open files) or kept aside (then `change` does not
  // run), the changed state would be larger than kMaxCenterStateBytes (kCenterStateFullCode:
  // nothing is written, so that the file always reads back), or it cannot be written (the file is
  // as it was).
  Status update(const std::function<bool(CenterState&)>& change);
  // As update, but only when nobody else holds the lock: none (and nothing done) when it is held.
  std::optional<Status> tryUpdate(const std::function<bool(CenterState&)>& change);

  // The state as the file holds it now, read without the lock: the file is only ever replaced
  // whole (a rename), so this sees one whole version, and it never waits for a writer. A missing
  // file reads as the empty state; one that cannot be read or parsed is an error and is left
  // where it is (the next update sets it aside).
  ErrorOr<CenterState> readWithoutLock();

 private:
  ErrorOr<CenterState> readState();
  // The state as the file at `path` (statePath()) holds it now: from the cache while the file is
  // the version last read, else read and parsed. A missing file is an error of kind kNotFound.
  ErrorOr<CenterState> readCurrent(const std::string& path);
  // update and tryUpdate: none when `wait` is false and the lock is held elsewhere.
  std::optional<Status> updateLocked(const std::function<bool(CenterState&)>& change, bool wait);

  const ErrorOr<std::string> directory_;
  FileSystem& files_;
  Clock& clock_;
  Logger* const logger_;
  PresenterWakeup* const presenter_;
  // The state of the file as last read, while it is that version.
  std::mutex cacheMutex_;
  FileCache<CenterState> cache_;
};

// 128 random bits in hex, for response ids.
std::string randomHexToken();

}  // namespace quorvel

#endif  // QUORVEL_PLATFORM_LOCAL_CENTER_STORE_H_
