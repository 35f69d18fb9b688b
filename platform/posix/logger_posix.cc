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
    : options_(options),
      shared_(std::make_shared<Shared>(std::move(sink), capacity)),
      thread_([shared = shared_] { run(shared); }) {}

PosixLogger::~PosixLogger() {
  std::unique_lock lock(shared_->mutex);
  shared_->stopping = true;
  shared_->changed.notify_all();
  const bool stopped = shared_->changed.wait_for(lock, std::chrono::duration<double>(kStopSeconds),
                                                 [this] { return shared_->stopped; });
  lock.unlock();
  if (stopped) {
    thread_.join();
  } else {
    thread_.detach();  // held in the sink: it ends on its own, with the shared state it holds
  }
}

void PosixLogger::log(LogLevel level, std::string_view message) {
  if (level == LogLevel::kDebug && !options_.debug) return;
  std::string line = logLine(message);
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->queue.size() >= shared_->capacity) {
      ++shared_->dropped;
      return;
    }
    if (shared_->dropped > 0) {
      shared_->queue.push_back(
          Entry{LogLevel::kError,
                std::to_string(shared_->dropped) + " log lines dropped: the log was too slow"});
      shared_->dropped = 0;
    }
    shared_->queue.push_back(Entry{level, std::move(line)});
  }
  shared_->changed.notify_all();
}

void PosixLogger::flush(double seconds) {
  std::unique_lock lock(shared_->mutex);
  shared_->changed.wait_for(lock, std::chrono::duration<double>(seconds),
                            [this] { return shared_->queue.empty() && !shared_->writing; });
}

void PosixLogger::run(const std::shared_ptr<Shared>& shared) {
  std::unique_lock lock(shared->mutex);
  for (;;) {
    shared->changed.wait(lock, [&] { return shared->stopping || !shared->queue.empty(); });
    if (shared->queue.empty()) break;  // stopping, and everything written
    Entry entry = std::move(shared->queue.front());
    shared->queue.pop_front();
    shared->writing = true;
    lock.unlock();
    shared->sink(entry.level, entry.message);
    lock.lock();
    shared->writing = false;
    shared->changed.notify_all();
  }
  shared->stopped = true;
  shared->changed.notify_all();
}

}  // namespace quorvel
