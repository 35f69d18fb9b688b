// The system log on POSIX: syslog(3), which the journal collects on Linux, written from a thread
// of its own so that a slow log daemon never holds up a run.
#ifndef QUORVEL_PLATFORM_POSIX_LOGGER_POSIX_H_
#define QUORVEL_PLATFORM_POSIX_LOGGER_POSIX_H_

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "platform/host_services.h"

namespace quorvel {

// One line of printable text: control characters (a line feed in a path, say) become "?", and a
// line longer than PosixLogger::kMaxLineBytes is cut at a character boundary with "…" at the end.
std::string logLine(std::string_view message);

// Writes the whole text to standard error, retried after an interruption; a failure is ignored.
// Safe from any thread.
void writeToStandardError(std::string_view text);

// Lines wait in a bounded queue for the writer thread; when it is full a new line is dropped and
// counted, and the count is written with the next line that fits. Safe for concurrent access.
class PosixLogger final : public Logger {
 public:
  struct Options {
    // Every line also goes to standard error, prefixed with the program's name.
    bool standardError = false;
    // kDebug lines are written too.
    bool debug = false;
  };
  // From the value of QUORVEL_LOG (may be null): a comma-separated list of "stderr" and "debug";
  // "debug" mirrors to standard error as well. Unknown words are ignored.
  static Options optionsFromEnvironment(const char* value);

  // Where the writer thread puts each line (the real sink calls syslog and writes to standard
  // error as the options say).
  using Sink = std::function<void(LogLevel, const std::string&)>;

  // The real logger: syslog under `ident` (which must outlive the logger), facility user.
  PosixLogger(const char* ident, Options options);
  // Lines go to `sink`, at most `capacity` waiting.
  PosixLogger(Options options, Sink sink, std::size_t capacity = kDefaultCapacity);
  // Writes what is queued and stops the thread, waiting at most kStopSeconds: a thread held in
  // the sink longer (a log socket that does not read) is left to finish on its own, holding what
  // it needs, so that the end of a program never hangs on its log.
  ~PosixLogger() override;
  PosixLogger(const PosixLogger&) = delete;
  PosixLogger& operator=(const PosixLogger&) = delete;

  void log(LogLevel level, std::string_view message) override;
  bool debugEnabled() override { return options_.debug; }

  // Waits at most `seconds` until every line queued so far has been written.
  void flush(double seconds) override;

  static constexpr std::size_t kDefaultCapacity = 256;
  static constexpr std::size_t kMaxLineBytes = 2048;
  static constexpr double kStopSeconds = 0.5;

 private:
  struct Entry {
    LogLevel level;
    std::string message;
  };
  // Shared by the logger and its thread, which may outlive the logger.
  struct Shared {
    Shared(Sink sinkIn, std::size_t capacityIn) : sink(std::move(sinkIn)), capacity(capacityIn) {}
    const Sink sink;
    const std::size_t capacity;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Entry> queue;  // guarded by mutex
    std::size_t dropped = 0;  // guarded by mutex
    bool writing = false;     // guarded by mutex: the thread holds a line outside the queue
    bool stopping = false;    // guarded by mutex
    bool stopped = false;     // guarded by mutex: the thread has written its last line
  };
  static void run(const std::shared_ptr<Shared>& shared);

  const Options options_;
  const std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

}  // namespace quorvel

#endif  // QUORVEL_PLATFORM_POSIX_LOGGER_POSIX_H_
