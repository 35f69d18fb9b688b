// The system log on macOS: the unified log (os_log), under the agent's subsystem.
#ifndef QUORVEL_PLATFORM_MAC_LOGGER_MAC_H_
#define QUORVEL_PLATFORM_MAC_LOGGER_MAC_H_

#include <memory>
#include <string_view>

#include "platform/host_services.h"
#include "platform/posix/logger_posix.h"

namespace quorvel {

// Each line goes to os_log at once (the unified log copies it into its buffers without waiting
// for a daemon): kError as an error, kInfo at the default level (kept, and shown by `log stream`
// without options), kDebug at the debug level. Lines are made one printable line first
// (logLine). Operations, results, counts, identifiers and reasons are public, so that a person
// reading the log learns what happened; paths (the home folder's name is the user's) and deep
// links (they carry the business's record numbers) are private (splitForPrivacy), shown only where
// private data is logged (a configuration profile, `log config`). A reminder's title or
// description is never in a line. Safe from any thread.
class MacLogger final : public Logger {
 public:
  // `subsystem` and `category` name the log (os_log_create). `options` come from QUORVEL_LOG
  // (PosixLogger::optionsFromEnvironment): "stderr" also writes each line to standard error,
  // "debug" writes kDebug lines whatever the log's configuration says.
  MacLogger(const char* subsystem, const char* category, PosixLogger::Options options);
  ~MacLogger() override;
  MacLogger(const MacLogger&) = delete;
  MacLogger& operator=(const MacLogger&) = delete;

  void log(LogLevel level, std::string_view message) override;
  // QUORVEL_LOG asked for debug lines, or the unified log keeps them for the subsystem now
  // (`log config`, or a `log stream --level debug` that is running).
  bool debugEnabled() override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorvel

#endif  // QUORVEL_PLATFORM_MAC_LOGGER_MAC_H_
