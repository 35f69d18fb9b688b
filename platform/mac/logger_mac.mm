#include "platform/mac/logger_mac.h"

#include <os/log.h>

#include <string>

namespace quorvel {

struct MacLogger::Impl {
  os_log_t log;
  PosixLogger::Options options;
  const char* subsystem;
};

MacLogger::MacLogger(const char* subsystem, const char* category, PosixLogger::Options options)
    : impl_(new Impl{os_log_create(subsystem, category), options, subsystem}) {}

MacLogger::~MacLogger() = default;

void MacLogger::log(LogLevel level, std::string_view message) {
  if (level == LogLevel::kDebug && !debugEnabled()) return;
  const std::string line = logLine(message);
  switch (level) {
    case LogLevel::kError:
      os_log_with_type(impl_->log, OS_LOG_TYPE_ERROR, "%{public}s", line.c_str());
      break;
    case LogLevel::kInfo:
      os_log_with_type(impl_->log, OS_LOG_TYPE_DEFAULT, "%{public}s", line.c_str());
      break;
    case LogLevel::kDebug:
      os_log_with_type(impl_->log, OS_LOG_TYPE_DEBUG, "%{public}s", line.c_str());
      break;
  }
  if (impl_->options.standardError) {
    writeToStandardError(std::string(impl_->subsystem) + ": " + line + "\n");
  }
}

bool MacLogger::debugEnabled() {
  return impl_->options.debug || os_log_type_enabled(impl_->log, OS_LOG_TYPE_DEBUG);
}

}  // namespace quorvel
