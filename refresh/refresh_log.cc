#include "refresh/refresh_log.h"

namespace quorvel {

bool runAndLogFailure(ProcessRunner& processes, Logger& logger, const std::string& program,
                      const std::vector<std::string>& arguments) {
  const ErrorOr<int> ended = processes.runAndWait(program, arguments);
  if (ended && ended.value() == 0) return true;
  std::string line = program;
  for (const std::string& argument : arguments) line += " " + argument;
  line += ": ";
  line += ended ? "exit status " + std::to_string(ended.value()) : ended.error().description;
  logger.log(LogLevel::kError, line);
  return false;
}

void logRejectedLauncher(Logger& logger, std::string_view path, const Error& why) {
  logger.log(LogLevel::kInfo, "launcher rejected: " + std::string(path) + ": " + why.description);
}

}  // namespace quorvel
