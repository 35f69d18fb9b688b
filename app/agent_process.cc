#include "app/agent_process.h"

#include <cstdio>
#include <utility>

#include "app/command_line.h"

namespace quorvel {

void RunMainQueue::terminate() {
  logger_.flush(kLogFlushSeconds);
  queue_.terminate();
}

void RunMainQueue::terminateAfter(double seconds) {
  postDelayed(seconds, [this] { terminate(); });
  backstop_.endAfter(seconds + endWorkSeconds() + kEndBackstopGraceSeconds,
                     [this] { logger_.flush(kLogFlushSeconds); });
}

namespace {

// "25 s", "0.5 s".
std::string secondsText(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%g s", seconds);
  return text;
}

}  // namespace

void armRunBackstop(Backstop& backstop, FileSystem& files, Logger& logger, double limitSeconds,
                    std::optional<std::string> output, std::string result,
                    std::optional<std::string> operation) {
  const std::string how = "ended by the backstop " + secondsText(kBackstopGraceSeconds) +
                          " after the run's limit of " + secondsText(limitSeconds) +
                          ": its main thread was held up";
  std::string line =
      operation ? *operation + ": " + result + " (" + how + ")" : "no operation: " + how;
  backstop.endAfter(limitSeconds + kBackstopGraceSeconds,
                    [&files, &logger, output = std::move(output), result = std::move(result),
                     line = std::move(line)] {
                      if (output) {
                        (void)files.writeFileAtomically(*output, result, WriteDurability::kReplace,
                                                        FileAccess::kKeepExisting);
                      }
                      logger.log(LogLevel::kError, line);
                      logger.flush(kLogFlushSeconds);
                    });
}

AgentProcess::AgentProcess(const AgentServices& services, std::vector<std::string> arguments)
    : mainQueue_(services.mainQueue, services.backstop, services.logger),
      runLock_(services.runLockPath, services.files),
      agent_(services.center,
             HostServices{mainQueue_, services.clock, services.settings, services.files,
                          services.workspace, runLock_, services.logger},
             services.refresh, std::move(arguments)) {
  ErrorOr<std::optional<std::string>> output =
      NotificationAgent::outputPath(agent_.arguments(), services.files);
  armRunBackstop(
      services.backstop, services.files, services.logger,
      NotificationAgent::timeLimitSeconds(agent_.arguments()),
      output ? std::move(output).value() : std::nullopt, kResultTimedOut,
      agent_.arguments().size() >= 4 ? std::optional(agent_.arguments()[1]) : std::nullopt);
}

int runAgentProcess(std::vector<std::string> arguments, AgentPlatform& platform, std::FILE* out,
                    std::FILE* err) {
  if (std::optional<std::string> answer = immediateAnswer(arguments)) {
    const bool written = std::fputs(answer->c_str(), out) >= 0;
    return std::fflush(out) == 0 && written ? 0 : 1;
  }
  if (std::optional<ErrorOr<DiagnosisForm>> diagnosis = diagnosisRequest(arguments)) {
    if (!*diagnosis) {
      std::fprintf(err,
                   "quorvel-notifications: %s\nusage: quorvel-notifications --diagnose [--json]\n",
                   diagnosis->error().description.c_str());
      return 2;
    }
    return runDiagnosis(platform.buildDiagnosis(), diagnosis->value() == DiagnosisForm::kJson, out);
  }
  auto& process = *new AgentProcess(platform.build(), std::move(arguments));
  platform.run([&process] { process.applicationDidFinishLaunching(); });
  return 0;
}

}  // namespace quorvel
