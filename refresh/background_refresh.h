// The per-user launchd job that starts the host application every few minutes so that it can
// refresh its notifications while the user is not running it.
#ifndef QUORVEL_REFRESH_BACKGROUND_REFRESH_H_
#define QUORVEL_REFRESH_BACKGROUND_REFRESH_H_

#include <string>

#include "platform/host_services.h"
#include "refresh/launch_agent_plist.h"

namespace quorvel {

// Settings key of the launcher path as the host passed it.
inline constexpr const char* kLauncherSettingsKey = "launcher";

struct BackgroundRefreshServices {
  SettingsStore& settings;
  FileSystem& files;
  Bundles& bundles;
  ProcessRunner& processes;
  // The launchd control program; run directly, never through a shell.
  std::string launchctlPath = "/bin/launchctl";
};

// Installs the job for the recorded launcher, or removes it when there is none.
//
// With no recorded launcher, or one that validLauncher() rejects, the key is removed and the job
// uninstalled. Otherwise the job file for the canonical launcher path is compared with the file
// on disk: when the bytes are identical nothing at all is done (no folder made, no process run);
// else the LaunchAgents folder is made, the old job uninstalled, the new file written atomically
// and loaded with `launchctl bootstrap gui/<uid> <job file>`. When the path cannot be serialised
// nothing is changed. Every failure is absorbed; returns after every launchctl run has ended.
// When the home folder is empty, relative or "/", no job file is read, written or removed.
void installBackgroundRefresh(BackgroundRefreshServices services);

// When a job file exists, unloads it with `launchctl bootout gui/<uid> <job file>` and deletes it
// whatever launchctl did; otherwise does nothing. Leaves the recorded launcher alone. Every
// failure is absorbed; returns after the launchctl run has ended.
void uninstallBackgroundRefresh(BackgroundRefreshServices services);

// home + "/Library/LaunchAgents/" + kRefreshJobLabel + ".plist".
std::string launchAgentPath(FileSystem& files);

}  // namespace quorvel

#endif  // QUORVEL_REFRESH_BACKGROUND_REFRESH_H_
