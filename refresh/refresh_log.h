// What the background refresh job writes to the log: the control program's runs that failed and
// the launchers it rejected. Shared by every form of the job.
#ifndef QUORVEL_REFRESH_REFRESH_LOG_H_
#define QUORVEL_REFRESH_REFRESH_LOG_H_

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/host_services.h"

namespace quorvel {

// Runs `program` with `arguments` and waits for it. A run that cannot start, is ended by a signal
// or exits with a status other than 0 is logged as an error: "<program> <arguments>: <why>"
// (the arguments joined by spaces). Whether the program ran and exited with status 0.
bool runAndLogFailure(ProcessRunner& processes, Logger& logger, const std::string& program,
                      const std::vector<std::string>& arguments);

// Logs "launcher rejected: <path>: <why>" at info level.
void logRejectedLauncher(Logger& logger, std::string_view path, const Error& why);

}  // namespace quorvel

#endif  // QUORVEL_REFRESH_REFRESH_LOG_H_
