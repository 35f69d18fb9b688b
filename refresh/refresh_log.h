// What the background refresh job writes to the log: the control program's runs and what they
// printed, and the launchers it rejected. Shared by every form of the job.
#ifndef QUORVEL_REFRESH_REFRESH_LOG_H_
#define QUORVEL_REFRESH_REFRESH_LOG_H_

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/host_services.h"

namespace quorvel {

// The longest that one run of the job's control program (systemctl, launchctl) may take. Such a
// run normally ends within a second; a run of the agent (25 s for everything but "request") makes
// at most two of them one after the other, and none after one that timed out, so a control
// program that never returns leaves the run more than half of its time.
inline constexpr double kControlProgramTimeLimitSeconds = 10.0;

// How a run of the control program ended.
enum class ControlRun {
  kSucceeded,  // it exited with status 0
  kFailed,     // it could not start, a signal ended it or it exited with another status
  kTimedOut,   // it was still running at kControlProgramTimeLimitSeconds and was ended: the
               // control program hangs, and a further run would hang as well
};

// Runs `program` with `arguments`, at most kControlProgramTimeLimitSeconds, and logs how it went:
// a run that did not succeed as an error, "<program> <arguments>: <why>", with what it printed
// after "; it printed: "; a run that succeeded and printed something at info level,
// "<program> <arguments>: <what it printed>". What it printed is one line, each line break written
// " | ". `outcome`, when given, receives how the run ended.
ControlRun runControlProgram(ProcessRunner& processes, Logger& logger, const std::string& program,
                             const std::vector<std::string>& arguments,
                             ProcessOutcome* outcome = nullptr);

// Logs "launcher rejected: <path>: <why>" at info level, or, when the check could not be made
// (launcherCheckFailed), "launcher not checked: <path>: <why>" as an error.
void logRejectedLauncher(Logger& logger, std::string_view path, const Error& why);

}  // namespace quorvel

#endif  // QUORVEL_REFRESH_REFRESH_LOG_H_
