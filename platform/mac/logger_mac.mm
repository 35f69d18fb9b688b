#include "platform/mac/logger_mac.h"

#include <os/log.h>

#include <string>

#include "platform/mac/log_privacy.h"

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
  const LogLineParts parts = splitForPrivacy(line);
  os_log_type_t type = OS_LOG_TYPE_DEFAULT;
  switch (level) {
    case LogLevel::kError:
      type = OS_LOG_TYPE_ERROR;
      break;
    case LogLevel::kInfo:
      type = OS_LOG_TYPE_DEFAULT;
      break;
    case LogLevel::kDebug:
      type = OS_LOG_TYPE_DEBUG;
      break;
  }
  static_assert(kPrivateLogParts == 4, "the format below has four private parts");
  os_log_with_type(impl_->log, type,
                   "%{public}s%{private}s%{public}s%{private}s%{public}s%{private}s%{public}s"
                   "%{private}s%{public}s",
                   parts.shown[0].c_str(), parts.withheld[0].c_str(), parts.shown[1].c_str(),
                   parts.withheld[1].c_str(), parts.shown[2].c_str(), parts.withheld[2].c_str(),
                   parts.shown[3].c_str(), parts.withheld[3].c_str(), parts.shown[4].c_str());
  if (impl_->options.standardError) {
    writeToStandardError(std::string(impl_->subsystem) + ": " + line + "\n");
  }
}

bool MacLogger::debugEnabled() {
  return impl_->options.debug || os_log_type_enabled(impl_->log, OS_LOG_TYPE_DEBUG);
}

}  // namespace quorvel
