#include "platform/posix/logger_posix.h"

#include <fcntl.h>
#include <paths.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>

namespace quorvel {
namespace {

#ifdef MSG_NOSIGNAL
constexpr int kSendFlags = MSG_DONTWAIT | MSG_NOSIGNAL;
#else
constexpr int kSendFlags = MSG_DONTWAIT;
#endif

int syslogPriority(LogLevel level) {
  switch (level) {
    case LogLevel::kError:
      return LOG_ERR;
    case LogLevel::kInfo:
      return LOG_INFO;
    case LogLevel::kDebug:
      return LOG_DEBUG;
  }
  return LOG_INFO;
}

}  // namespace

void writeToStandardError(std::string_view text) {
  while (!text.empty()) {
    ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

std::string logLine(std::string_view message) {
  std::string line;
  line.reserve(std::min(message.size(), PosixLogger::kMaxLineBytes));
  for (char c : message) {
    if (line.size() >= PosixLogger::kMaxLineBytes) {
      while (!line.empty() && (static_cast<unsigned char>(line.back()) & 0xC0) == 0x80) {
        line.pop_back();
      }
      if (!line.empty() && static_cast<unsigned char>(line.back()) >= 0xC0) line.pop_back();
      line += "\u2026";
      break;
    }
    unsigned char u = static_cast<unsigned char>(c);
    line.push_back(u < 0x20 || u == 0x7F ? '?' : c);
  }
  return line;
}

PosixLogger::Options PosixLogger::optionsFromEnvironment(const char* value) {
  Options options;
  if (value == nullptr) return options;
  std::string_view rest(value);
  while (!rest.empty()) {
    std::size_t comma = rest.find(',');
    std::string_view word = rest.substr(0, comma);
    if (word == "stderr") options.standardError = true;
    if (word == "debug") options.standardError = options.debug = true;
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
  }
  return options;
}

SyslogSocketWriter::SyslogSocketWriter(const char* ident, std::string socketPath)
    : ident_(ident), socketPath_(std::move(socketPath)) {}

SyslogSocketWriter::~SyslogSocketWriter() {
  if (socket_ >= 0) ::close(socket_);
}

std::string SyslogSocketWriter::defaultSocketPath() { return _PATH_LOG; }

SyslogSocketWriter::Connection SyslogSocketWriter::connect() {
  busy_ = false;
  if (socket_ >= 0) return Connection::kConnected;
  sockaddr_un address{};
  if (socketPath_.size() >= sizeof address.sun_path) return Connection::kAbsent;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, socketPath_.c_str(), socketPath_.size() + 1);
  // A datagram socket, as log daemons offer; a stream one where the daemon offers only that, as
  // syslog(3) falls back to it.
  for (const int type : {SOCK_DGRAM, SOCK_STREAM}) {
    int fd = ::socket(AF_UNIX, type, 0);
    if (fd < 0) return Connection::kAbsent;
    if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0 || ::fcntl(fd, F_SETFL, O_NONBLOCK) != 0) {
      ::close(fd);
      return Connection::kAbsent;
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
      socket_ = fd;
      stream_ = type == SOCK_STREAM;
      pending_.clear();
      return Connection::kConnected;
    }
    const int error = errno;
    ::close(fd);
    // A stream socket's daemon that has more connections waiting than it accepts: it is there,
    // only slow.
    if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR) {
      busy_ = true;
      return Connection::kBusy;
    }
    if (error != EPROTOTYPE) return Connection::kAbsent;
  }
  return Connection::kAbsent;
}

bool SyslogSocketWriter::sendPending() {
  while (!pending_.empty()) {
    const ssize_t sent = ::send(socket_, pending_.data(), pending_.size(), kSendFlags);
    if (sent < 0) return false;
    pending_.erase(0, static_cast<std::size_t>(sent));
  }
  return true;
}

std::string SyslogSocketWriter::formatRecord(LogLevel level, const std::string& line) const {
  // As syslog(3) sends it to a local log daemon: no host name.
  char stamp[32] = "";
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (::localtime_r(&now, &local) != nullptr) {
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::snprintf(stamp, sizeof stamp, "%s %2d %02d:%02d:%02d ", kMonths[local.tm_mon % 12],
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  }
  char head[64];
  std::snprintf(head, sizeof head, "<%d>%s", LOG_USER | syslogPriority(level), stamp);
  return std::string(head) + ident_ + "[" + std::to_string(::getpid()) + "]: " + line;
}

bool SyslogSocketWriter::tryWrite(LogLevel level, const std::string& line) {
  // Made once a log daemon is there to take it: the local time's first use reads the time zone
  // file, which a run without a log daemon (a container, say) need not open.
  std::string record;
  absent_ = false;
  // Once more after reconnecting: the log daemon may have restarted since the last line.
  for (int attempt = 0; attempt < 2; ++attempt) {
    switch (connect()) {
      case Connection::kConnected:
        break;
      case Connection::kBusy:
        return false;  // the line waits, as for a full socket
      case Connection::kAbsent:
        absent_ = true;  // no log daemon: the line is lost, as syslog(3) loses it
        return true;
    }
    if (record.empty()) record = formatRecord(level, line);
    if (stream_) {
      // Records end with a NUL on a stream, as syslog(3) sends them; the part of one that the
      // socket did not take goes first, before any other.
      if (sendPending()) {
        pending_ = record;
        pending_.push_back('\0');
        if (sendPending() || errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
          return true;  // whole, or its rest waits for drained()
        }
        pending_.clear();
      } else if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
        return false;
      }
    } else if (::send(socket_, record.data(), record.size(), kSendFlags) >= 0) {
      return true;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
      return false;
    }
    if (errno != ECONNREFUSED && errno != ENOTCONN && errno != ECONNRESET && errno != EPIPE) {
      return true;
    }
    ::close(socket_);
    socket_ = -1;
  }
  return true;
}

bool SyslogSocketWriter::drained() {
  if (socket_ < 0 || pending_.empty()) return true;
  if (sendPending()) return true;
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return false;
  pending_.clear();  // the daemon went away: what it did not take is lost
  return true;
}

void SyslogSocketWriter::waitWritable(double seconds) {
  const double milliseconds = std::clamp(seconds * 1000, 0.0, 1e6);
  if (socket_ < 0) {
    // Nothing tells when a daemon with a full backlog accepts again: a short wait, then a retry.
    if (busy_) ::poll(nullptr, 0, static_cast<int>(std::ceil(std::min(milliseconds, 10.0))));
    return;
  }
  pollfd watched{socket_, POLLOUT, 0};
  (void)::poll(&watched, 1, static_cast<int>(std::ceil(milliseconds)));
}

PosixLogger::PosixLogger(const char* ident, Options options)
    : PosixLogger(ident, options, std::make_unique<SyslogSocketWriter>(ident)) {}

PosixLogger::PosixLogger(const char* ident, Options options, std::unique_ptr<LogWriter> writer,
                         std::size_t capacity)
    : ident_(ident), options_(options), writer_(std::move(writer)), capacity_(capacity) {}

PosixLogger::~PosixLogger() { flush(kStopSeconds); }

bool PosixLogger::handOnLocked(LogLevel level, const std::string& line) {
  if (!writer_->tryWrite(level, line)) return false;
  // Not twice: the standard error copy was written as the line came.
  if (options_.standardErrorWithoutLog && !options_.standardError && writer_->logAbsent()) {
    writeToStandardError(std::string(ident_) + ": " + line + "\n");
  }
  return true;
}

bool PosixLogger::settleLocked() {
  auto drain = [this] {
    while (!queue_.empty()) {
      if (!handOnLocked(queue_.front().level, queue_.front().message)) return false;
      queue_.pop_front();
    }
    return true;
  };
  if (!drain()) return false;
  if (dropped_ == 0) return writer_->drained();
  queue_.push_back(Entry{LogLevel::kError,
                         std::to_string(dropped_) + " log lines dropped: the log was too slow"});
  dropped_ = 0;
  return drain() && writer_->drained();
}

void PosixLogger::log(LogLevel level, std::string_view message) {
  if (level == LogLevel::kDebug && !options_.debug) return;
  std::string line = logLine(message);
  // A developer's copy (QUORVEL_LOG), written whole as it comes.
  if (options_.standardError) writeToStandardError(std::string(ident_) + ": " + line + "\n");
  std::lock_guard lock(mutex_);
  if (settleLocked() && handOnLocked(level, line)) return;
  if (queue_.size() >= capacity_) {
    ++dropped_;
    return;
  }
  queue_.push_back(Entry{level, std::move(line)});
}

void PosixLogger::flush(double seconds) {
  const auto deadline =
      std::chrono::steady_clock::now() +
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(
          std::chrono::duration<double>(std::isnan(seconds) ? 0 : std::clamp(seconds, 0.0, 1e6)));
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (settleLocked()) return;
    }
    const double left =
        std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return;
    // Waits outside the lock: lines may still be logged meanwhile. At most a tenth of a second
    // at a time, so that a writer that cannot say when it is writable is tried again.
    writer_->waitWritable(std::min(left, 0.1));
  }
}

}  // namespace quorvel
