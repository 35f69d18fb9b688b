// The background refresh job as systemd user units, the form Linux runs: a timer that starts a
// oneshot service every kRefreshIntervalSeconds, as the bytes of their files.
#ifndef QUORVEL_PLATFORM_LINUX_SYSTEMD_UNITS_H_
#define QUORVEL_PLATFORM_LINUX_SYSTEMD_UNITS_H_

#include <string>
#include <string_view>

#include "base/error.h"
#include "refresh/refresh_job.h"

namespace quorvel {

// The units' file names: kRefreshJobLabel with ".service" and ".timer".
std::string refreshServiceName();
std::string refreshTimerName();

struct SystemdUnitFiles {
  std::string service;
  std::string timer;
  bool operator==(const SystemdUnitFiles&) const = default;
};

// `program` as the first word of an ExecStart line: in double quotes, so that spaces and
// semicolons stay inside the word, with every "%" doubled, so that no specifier is expanded.
// An error saying why when systemd cannot carry the path unchanged: it is not absolute, is not
// UTF-8, or holds a control character, a quote, an apostrophe, a backslash (systemd refuses these
// in an executable path) or a dollar sign (systemd expands variables in the program's argument
// vector but not in the path it starts, so no form of it is safe).
ErrorOr<std::string> systemdExecProgram(std::string_view program);

// The unit files for a canonical launcher path; the same path always gives the same bytes.
//
// The service (Type=oneshot) runs the launcher with the single argument kRefreshArgument at low
// priority (Nice=10, IOSchedulingClass=idle, the launchd job's background process type and low
// priority I/O). The timer starts it kRefreshIntervalSeconds after the timer is started (when it
// is enabled, and at each login) and kRefreshIntervalSeconds after each start of the service,
// and is wanted by timers.target. An error when systemdExecProgram refuses the path.
ErrorOr<SystemdUnitFiles> refreshUnitFiles(std::string_view launcherPath);

}  // namespace quorvel

#endif  // QUORVEL_PLATFORM_LINUX_SYSTEMD_UNITS_H_
