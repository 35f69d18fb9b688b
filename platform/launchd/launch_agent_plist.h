// The launchd job that starts the host application regularly so that it can refresh its
// notifications, as the bytes of its job file.
#ifndef QUORVEL_PLATFORM_LAUNCHD_LAUNCH_AGENT_PLIST_H_
#define QUORVEL_PLATFORM_LAUNCHD_LAUNCH_AGENT_PLIST_H_

#include <optional>
#include <string>
#include <string_view>

#include "refresh/refresh_job.h"

namespace quorvel {

// The job file's bytes for a canonical launcher path; none when it cannot be serialised.
//
// An XML property list of one dictionary with exactly the keys Label, LowPriorityIO (true),
// ProcessType ("Background"), ProgramArguments ([launcherPath, kRefreshArgument]) and
// StartInterval (kRefreshIntervalSeconds), laid out byte for byte as the operating system's
// property-list serialiser writes it, so that a job file it wrote compares equal. The same path
// always gives the same bytes. The path must be valid UTF-8 without characters that XML 1.0
// cannot carry (controls other than tab, line feed and carriage return; U+FFFE, U+FFFF);
// otherwise the result is none, so that no path can add or change keys of the job.
std::optional<std::string> launchAgentPropertyList(std::string_view launcherPath);

}  // namespace quorvel

#endif  // QUORVEL_PLATFORM_LAUNCHD_LAUNCH_AGENT_PLIST_H_
