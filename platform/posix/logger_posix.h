// The system log on POSIX: the system log socket that syslog(3) writes to, which the journal
// collects on Linux, written without ever waiting for it, so that a slow log daemon never holds
// up a run, and without a thread of its own.
#ifndef QUORVEL_PLATFORM_POSIX_LOGGER_POSIX_H_
#define QUORVEL_PLATFORM_POSIX_LOGGER_POSIX_H_

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/host_services.h"

namespace quorvel {

// One line of printable text: control characters (a line feed in a path, say) become "?", and a
// line longer than PosixLogger::kMaxLineBytes is cut at a character boundary with "…" at the end.
std::string logLine(std::string_view message);

// Writes the whole text to standard error, retried after an interruption; a failure is ignored.
// Safe from any thread.
void writeToStandardError(std::string_view text);

// Where the logger's lines go. Called with the logger's lock held, one call at a time.
class LogWriter {
 public:
  virtual ~LogWriter() = default;
  // Hands one line on without waiting: false when the log cannot take it now, and the line is
  // tried again later. A line the log can never take (no log daemon) counts as handed on.
  virtual bool tryWrite(LogLevel level, const std::string& line) = 0;
  // Waits at most `seconds` for the log to take lines again (or less; spurious returns are fine).
  virtual void waitWritable(double seconds) = 0;
  // Hands on what the writer still holds of lines it took (the rest of one that a stream socket
  // took in part); whether nothing is left.
  virtual bool drained() { return true; }
  // Whether the line the last tryWrite counted as handed on went nowhere: there is no log at all.
  virtual bool logAbsent() const { return false; }
};

// The system log socket (_PATH_LOG, /dev/log on Linux) in the form syslog(3) sends, "<priority>
// Mmm dd hh:mm:ss ident[pid]: line", facility user, through a socket of its own that never
// blocks (syslog(3) waits while the log daemon does not read): a datagram socket, or a stream one
// where the daemon offers only that (records then end with a NUL). Connects at the first line. A
// stream socket whose daemon has a full backlog of connections to accept (connect says EAGAIN)
// is a log that takes no line now, as a full socket is: the line waits, and the next line or
// waitWritable tries again. Without a socket, or with nobody listening on it, a line is lost
// (logAbsent).
class SyslogSocketWriter final : public LogWriter {
 public:
  // `ident` must outlive the writer.
  explicit SyslogSocketWriter(const char* ident, std::string socketPath = defaultSocketPath());
  ~SyslogSocketWriter() override;
  SyslogSocketWriter(const SyslogSocketWriter&) = delete;
  SyslogSocketWriter& operator=(const SyslogSocketWriter&) = delete;

  bool tryWrite(LogLevel level, const std::string& line) override;
  void waitWritable(double seconds) override;
  bool drained() override;
  bool logAbsent() const override { return absent_; }

  static std::string defaultSocketPath();

 private:
  enum class Connection { kConnected, kAbsent, kBusy };
  Connection connect();
  // The record of one line as syslog(3) makes it: priority, local time, ident and process id.
  std::string formatRecord(LogLevel level, const std::string& line) const;
  // Sends what waits in pending_; false (errno set) when the socket takes no more of it.
  bool sendPending();

  const char* const ident_;
  const std::string socketPath_;
  int socket_ = -1;
  bool stream_ = false;
  bool busy_ = false;    // the last connect found the daemon's backlog full
  bool absent_ = false;  // the last line went nowhere
  std::string pending_;  // a stream socket's record not yet taken whole
};

// Lines go to the writer at once; those it cannot take now wait in a bounded queue, and are
// handed on before any later line, at the next line and at flush. When the queue is full a new
// line is dropped and counted, and the count is written with the next line that fits. No thread:
// nothing ever waits for the log but flush, and only for as long as it is told. Safe for
// concurrent access.
class PosixLogger final : public Logger {
 public:
  struct Options {
    // Every line also goes to standard error, prefixed with the program's name.
    bool standardError = false;
    // kDebug lines are written too.
    bool debug = false;
    // Where there is no log at all (no log socket, as in containers and minimal systems), every
    // line goes to standard error instead, prefixed with the program's name, so that what a run
    // did and why is still seen.
    bool standardErrorWithoutLog = false;
  };
  // From the value of QUORVEL_LOG (may be null): a comma-separated list of "stderr" and "debug";
  // "debug" mirrors to standard error as well. Unknown words are ignored.
  static Options optionsFromEnvironment(const char* value);

  // The real logger: the system log under `ident` (which must outlive the logger), and standard
  // error as the options say.
  PosixLogger(const char* ident, Options options);
  // Lines go to `writer`, at most `capacity` waiting; `ident` prefixes the standard error copies.
  PosixLogger(const char* ident, Options options, std::unique_ptr<LogWriter> writer,
              std::size_t capacity = kDefaultCapacity);
  // Hands on what waits, for at most kStopSeconds: the end of a program never hangs on its log.
  ~PosixLogger() override;
  PosixLogger(const PosixLogger&) = delete;
  PosixLogger& operator=(const PosixLogger&) = delete;

  void log(LogLevel level, std::string_view message) override;
  bool debugEnabled() override { return options_.debug; }
  // Waits at most `seconds` until every line logged so far has been handed on.
  void flush(double seconds) override;

  static constexpr std::size_t kDefaultCapacity = 256;
  static constexpr std::size_t kMaxLineBytes = 2048;
  static constexpr double kStopSeconds = 0.5;

 private:
  struct Entry {
    LogLevel level;
    std::string message;
  };
  // Hands on the waiting lines in order, then the count of dropped ones, until the writer refuses
  // one; whether nothing waits any more.
  bool settleLocked();
  // One line to the writer; whether it took it (to standard error when there is no log and the
  // options say so).
  bool handOnLocked(LogLevel level, const std::string& line);

  const char* const ident_;
  const Options options_;
  const std::unique_ptr<LogWriter> writer_;
  const std::size_t capacity_;
  std::mutex mutex_;
  std::deque<Entry> queue_;  // guarded by mutex_
  std::size_t dropped_ = 0;  // guarded by mutex_
};

}  // namespace quorvel

#endif  // QUORVEL_PLATFORM_POSIX_LOGGER_POSIX_H_
