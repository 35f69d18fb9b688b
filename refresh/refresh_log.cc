#include "refresh/refresh_log.h"

#include "refresh/launcher.h"

namespace quorvel {

namespace {

// The output on one line: surrounding white space trimmed, each line break (LF, CR LF or CR)
// written " | ".
std::string oneLine(std::string_view output) {
  constexpr std::string_view kSpace = " \t\r\n";
  const std::size_t first = output.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  output = output.substr(first, output.find_last_not_of(kSpace) - first + 1);
  std::string line;
  line.reserve(output.size());
  for (std::size_t i = 0; i < output.size(); ++i) {
    if (output[i] == '\r' || output[i] == '\n') {
      if (output[i] == '\r' && i + 1 < output.size() && output[i + 1] == '\n') ++i;
      line += " | ";
    } else {
      line += output[i];
    }
  }
  return line;
}

}  // namespace

ControlRun runControlProgram(ProcessRunner& processes, Logger& logger, const std::string& program,
                             const std::vector<std::string>& arguments, ProcessOutcome* outcome) {
  const ProcessOutcome ended =
      processes.runAndWait(program, arguments, kControlProgramTimeLimitSeconds);
  if (outcome != nullptr) *outcome = ended;
  std::string line = program;
  for (const std::string& argument : arguments) line += " " + argument;
  line += ": ";
  const std::string printed = oneLine(ended.output);
  if (ended.status && ended.status.value() == 0) {
    if (!printed.empty()) logger.log(LogLevel::kInfo, line + printed);
    return ControlRun::kSucceeded;
  }
  line += ended.status ? "exit status " + std::to_string(ended.status.value())
                       : ended.status.error().description;
  if (!printed.empty()) line += "; it printed: " + printed;
  logger.log(LogLevel::kError, line);
  return ended.timedOut ? ControlRun::kTimedOut : ControlRun::kFailed;
}

void logRejectedLauncher(Logger& logger, std::string_view path, const Error& why) {
  if (launcherCheckFailed(why)) {
    logger.log(LogLevel::kError,
               "launcher not checked: " + std::string(path) + ": " + why.description);
  } else {
    logger.log(LogLevel::kInfo, "launcher rejected: " + std::string(path) + ": " + why.description);
  }
}

}  // namespace quorvel
