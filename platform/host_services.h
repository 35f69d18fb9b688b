// Everything else the agent takes from the operating system. Small interfaces so that tests can
// substitute each one whole; the POSIX layer in platform/posix implements them for real.
#ifndef QUORVEL_PLATFORM_HOST_SERVICES_H_
#define QUORVEL_PLATFORM_HOST_SERVICES_H_

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace quorvel {

// The main thread's serial queue and the application's end.
class MainQueue {
 public:
  virtual ~MainQueue() = default;
  // Safe from any thread. Tasks run one at a time on the main thread, in the order they fall due
  // (equal due times: in the order they were posted).
  virtual void post(std::function<void()> task) = 0;
  virtual void postDelayed(double seconds, std::function<void()> task) = 0;
  // Ends the application. The real queue ends the process inside the call; nothing queued after
  // it runs. REQUIRES: called on the main thread.
  virtual void terminate() = 0;
  // The longest that terminate() works before the process ends: what the platform hands the
  // system first (macOS: waiting for the notification centre's removals).
  virtual double endWorkSeconds() const { return 0; }
  // Ends the application `seconds` from now, as a task posted then that calls terminate() would.
  // The queue of a run (RunMainQueue) also ends it at that time when the main thread is held up,
  // writing nothing. Safe from any thread.
  virtual void terminateAfter(double seconds) {
    postDelayed(seconds, [this] { terminate(); });
  }
};

// Wall clock.
class Clock {
 public:
  virtual ~Clock() = default;
  // Seconds since the Unix epoch.
  virtual double secondsSinceEpoch() = 0;
  // The time, in milliseconds since the Unix epoch, of `hour`:`minute` local time (the user's
  // time zone, with its daylight-saving rules) on the calendar day after the one that `nowMs`
  // falls on locally. When that time does not exist on that day (the clocks jump over it), the
  // moment the jump lands on.
  virtual std::int64_t nextDayAtLocalTimeMs(std::int64_t nowMs, int hour, int minute) = 0;
};

// The agent's settings store (user defaults). Values persist across runs, also when the process
// ends right after a write. Safe for concurrent access.
class SettingsStore {
 public:
  virtual ~SettingsStore() = default;
  // None when absent or not a string.
  virtual std::optional<std::string> stringForKey(std::string_view key) = 0;
  // None when absent or not bytes.
  virtual std::optional<std::string> dataForKey(std::string_view key) = 0;
  // Each change is stored when it returns, or it is an error and the store is as it was (also
  // for a value that the store cannot keep unchanged).
  virtual Status setString(std::string_view key, std::string_view value) = 0;
  virtual Status setData(std::string_view key, std::string_view bytes) = 0;
  virtual Status removeObject(std::string_view key) = 0;
};

// How an atomic write must survive: kReplace only guarantees a reader sees the old or the whole
// new file; kDurable also survives a power loss (fsync of the file and of its folder).
enum class WriteDurability { kReplace, kDurable };

// Who may read the file an atomic write leaves: kKeepExisting gives it the permission bits of the
// regular file it replaces (without setuid, setgid and sticky; never those of a link's target),
// else 0600; kOwnerOnly always 0600.
enum class FileAccess { kKeepExisting, kOwnerOnly };

// One version of a file, told from the others without reading it: where it is kept, its size
// and its times. Two equal versions of one path hold the same bytes, as long as the file is only
// changed by replacing it whole (a rename) or by writes that move its modification time.
struct FileVersion {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modifiedNs = 0;
  std::int64_t changedNs = 0;

  bool operator==(const FileVersion&) const = default;
};

// An advisory lock on a file, held until this object is destroyed.
class FileLock {
 public:
  virtual ~FileLock() = default;
};

// Files and paths. Paths are plain file-system paths. Errors of a missing file or folder have the
// kind ErrorKind::kNotFound. Safe for concurrent access.
class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // `path` made absolute: as it is when it starts with "/", else the working folder, a slash and
  // `path`. Repeated and trailing slashes are dropped ("/" stays "/"); "." and ".." are kept as
  // written, since a ".." after a symbolic link leaves the folder the link points at
  // (resolveSymlinks takes them in that order). The working folder is asked for only for a
  // relative path. An error when `path` is empty (it names no file) or when it is relative and
  // the working folder cannot be determined (it was removed, say); both with the code ENOENT.
  virtual ErrorOr<std::string> absolutePath(const std::string& path) = 0;
  virtual std::string homeDirectory() = 0;
  // Reads a whole regular file of at most `maxBytes` bytes. Anything else (a folder, a FIFO or a
  // device, which could block or never end) is an error found before a byte is read; a file
  // larger than `maxBytes`, also one that grows while it is read, is an error once the reading
  // has passed the limit.
  virtual ErrorOr<std::string> readFile(const std::string& path, std::uintmax_t maxBytes) = 0;
  // The bytes go to a temporary file in the target's folder that then replaces the target: a
  // regular file or a symbolic link (the link itself, never its target). Anything else at the
  // path (a folder, a FIFO, a socket, a device) is an error, and nothing is written. A replaced
  // file keeps its owner and group where the process may give them.
  virtual Status writeFileAtomically(const std::string& path, std::string_view bytes,
                                     WriteDurability durability, FileAccess access) = 0;
  // The version of the regular file at `path` as it is now (following links, like a stat),
  // without reading it. An error for anything else; a file system that cannot tell versions
  // apart answers every path with an error.
  virtual ErrorOr<FileVersion> fileVersion(const std::string& path) {
    return Error{kPosixErrorDomain, ENOTSUP, "cannot tell the version of " + path};
  }
  // Follows symbolic links, like a stat.
  virtual bool fileExists(const std::string& path) = 0;
  // A regular file that the current user may execute.
  virtual bool isExecutableFile(const std::string& path) = 0;
  // Creates the folder and any missing parents, each 0700. The folder itself, when it exists and
  // belongs to the user, loses write permission for group and others.
  virtual Status createDirectories(const std::string& path) = 0;
  virtual Status removeItem(const std::string& path) = 0;
  // Renames `from` to `to` (a file, folder or link; within one file system) unless something is
  // already at `to`, which is an error then.
  virtual Status moveItem(const std::string& from, const std::string& to) = 0;
  // An exclusive lock on the file at `path`, created when missing (mode 0600; a symbolic link there
  // is never followed). With `wait`, waits for as long as another holder keeps it; without, gives
  // none (a null lock) at once when it is held elsewhere. Every holder excludes every other, in
  // this process and in others.
  virtual ErrorOr<std::unique_ptr<FileLock>> lockFile(const std::string& path, bool wait) = 0;
  // REQUIRES: `absolutePath` is absolute. Resolves every symbolic link and removes "." and ".."
  // components; parts that do not exist are kept as they are.
  virtual std::string resolveSymlinks(const std::string& absolutePath) = 0;
};

// The most output of a child process that ProcessOutcome keeps.
inline constexpr std::size_t kMaxProcessOutputBytes = 4096;

// How a child process that the caller waited for ended.
struct ProcessOutcome {
  // Its exit status (0 to 255), or an error: it could not be started or awaited, a signal ended
  // it, or it was still running at its time limit (then `timedOut`).
  ErrorOr<int> status = 0;
  // It was still running at its time limit, and was ended then.
  bool timedOut = false;
  // What it wrote to its standard output and error, as it came: the first kMaxProcessOutputBytes
  // bytes, then, when there was more, a note of how many bytes were left out.
  std::string output;
};

// Child processes.
class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;
  // Starts `program` (a path, never through a shell) with `arguments` (not including the program
  // name itself) and waits until it has ended, but at most `timeLimitSeconds`: a child still
  // running then is asked to end, killed when it does not within a second, and awaited, so that
  // the call returns soon after the limit. The child inherits environment, working folder and
  // standard input; its standard output and error are captured into the outcome, never passed to
  // the caller's own. Safe from any thread.
  virtual ProcessOutcome runAndWait(const std::string& program,
                                    const std::vector<std::string>& arguments,
                                    double timeLimitSeconds) = 0;
};

// The desktop's URL opener.
class Workspace {
 public:
  virtual ~Workspace() = default;
  // Hands the URL to the application registered for its scheme. The answer says only whether the
  // hand-over was started.
  virtual bool openURL(const std::string& url) = 0;
};

// How much a log line matters: kError for a failure or a loss, kInfo for the run's summary and
// events worth knowing, kDebug for detail that is written only when asked for.
enum class LogLevel { kError, kInfo, kDebug };

// The system log. Lines name operations, results, counts, identifiers and paths, never a
// reminder's title or description (the user's business data). Safe from any thread; never
// blocks for long, and a line that cannot be written is dropped without a word.
class Logger {
 public:
  virtual ~Logger() = default;
  virtual void log(LogLevel level, std::string_view message) = 0;
  // Whether kDebug lines are written at all; callers skip building them when not.
  virtual bool debugEnabled() = 0;
  // Waits at most `seconds` until every line logged so far has been written, for the end of the
  // process (which runs no destructors). A logger that writes each line in the call has nothing
  // to wait for.
  virtual void flush(double /*seconds*/) {}
};

// Ends the process from a thread of its own, for when the main thread is held up and the main
// queue's own timers cannot run: a notification centre or settings file locked by a stalled
// process, an input that never ends, a child process that never returns.
class Backstop {
 public:
  virtual ~Backstop() = default;
  // At `seconds` from now runs `lastWords` (may be empty), then ends the process, whatever the
  // main thread is doing. One deadline at a time: ignored when an earlier one is armed. Safe from
  // any thread.
  virtual void endAfter(double seconds, std::function<void()> lastWords = nullptr) = 0;
};

// The lock that keeps apart the runs that change the notification centre and the stored plan:
// one per user, shared by all of the user's processes. Safe for concurrent access.
class RunLock {
 public:
  virtual ~RunLock() = default;
  // Takes the lock unless another holder has it: the held lock (released when it is destroyed or
  // the process ends), none (a null lock) when it is held elsewhere, or an error when the lock
  // cannot be used at all.
  virtual ErrorOr<std::unique_ptr<FileLock>> tryLock() = 0;
};

// The host services the agent holds for its run. Child processes are not among them: only the
// platform's forms of the background refresh job start those.
struct HostServices {
  MainQueue& mainQueue;
  Clock& clock;
  SettingsStore& settings;
  FileSystem& files;
  Workspace& workspace;
  RunLock& runLock;
  Logger& logger;
};

}  // namespace quorvel

#endif  // QUORVEL_PLATFORM_HOST_SERVICES_H_
