#include "platform/posix/logger_posix.h"

#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <utility>

namespace quorvel {
namespace {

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

PosixLogger::PosixLogger(const char* ident, Options options)
    : PosixLogger(options,
                  [ident, mirror = options.standardError](LogLevel level, const std::string& line) {
                    ::syslog(LOG_USER | syslogPriority(level), "%s", line.c_str());
                    if (mirror) writeToStandardError(std::string(ident) + ": " + line + "\n");
                  }) {
  ::openlog(ident, LOG_PID, LOG_USER);
}

PosixLogger::PosixLogger(Options options, Sink sink, std::size_t capacity)
    : options_(options), sink_(std::move(sink)), capacity_(capacity), thread_([this] { run(); }) {}

PosixLogger::~PosixLogger() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void PosixLogger::log(LogLevel level, std::string_view message) {
  if (level == LogLevel::kDebug && !options_.debug) return;
  std::string line = logLine(message);
  {
    std::lock_guard lock(mutex_);
    if (queue_.size() >= capacity_) {
      ++dropped_;
      return;
    }
    if (dropped_ > 0) {
      queue_.push_back(Entry{
          LogLevel::kError, std::to_string(dropped_) + " log lines dropped: the log was too slow"});
      dropped_ = 0;
    }
    queue_.push_back(Entry{level, std::move(line)});
  }
  changed_.notify_all();
}

void PosixLogger::flush(double seconds) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, std::chrono::duration<double>(seconds),
                    [this] { return queue_.empty() && !writing_; });
}

void PosixLogger::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping, and everything written
    Entry entry = std::move(queue_.front());
    queue_.pop_front();
    writing_ = true;
    lock.unlock();
    sink_(entry.level, entry.message);
    lock.lock();
    writing_ = false;
    changed_.notify_all();
  }
}

}  // namespace quorvel
