// The background refresh job as a per-user launchd job (a LaunchAgent), the form macOS runs.
#ifndef QUORVEL_PLATFORM_LAUNCHD_LAUNCHD_REFRESH_H_
#define QUORVEL_PLATFORM_LAUNCHD_LAUNCHD_REFRESH_H_

#include <cstdint>
#include <optional>
#include <string>

#include "platform/background_refresh.h"
#include "platform/host_services.h"

namespace quorvel {

// The launchd control program; run directly, never through a shell.
inline constexpr const char* kLaunchctlPath = "/bin/launchctl";
// Largest job file read for the unchanged check; the job's own bytes are a few hundred.
inline constexpr std::uintmax_t kMaxJobFileBytes = std::uintmax_t{1} << 20;

struct LaunchdRefreshServices {
  SettingsStore& settings;
  FileSystem& files;
  Bundles& bundles;
  ProcessRunner& processes;
  // Receives the failed launchctl runs and the rejected launchers.
  Logger& logger;
  // The user's LaunchAgents folder (LibraryFolders::launchAgents); an error: none, and no job
  // file is read, written or removed.
  ErrorOr<std::string> jobFolder;
  std::string launchctlPath = kLaunchctlPath;
};

// validLauncher: the main executable of the application bundle with kHostBundleIdentifier
// (platform/launchd/bundle_launcher.h); a rejected path is logged with the reason.
//
// install: with no recorded launcher, or one that validLauncher() rejects, the key is removed and
// the job uninstalled. Otherwise the job file "<jobFolder>/<label>.plist" for the
// canonical launcher path is compared with the file on disk: when the bytes are identical nothing
// at all is done (no folder made, no process run); else the LaunchAgents folder is made, the old
// job uninstalled, the new file written atomically and loaded with `launchctl bootstrap
// gui/<uid> <job file>`. When the path cannot be serialised nothing is changed.
//
// uninstall: when a job file exists, unloads it with `launchctl bootout gui/<uid> <job file>` and
// deletes it whatever launchctl did; otherwise does nothing.
//
// Each launchctl run may take kControlProgramTimeLimitSeconds (refresh/refresh_log.h); one still
// running then is ended, and install then writes and loads nothing, so that the next install does
// (a launchctl that hangs would hang again).
// A launchctl run that cannot start, or ends other than with status 0, is logged with what it
// printed, and otherwise changes nothing of the above.
class LaunchdRefresh final : public BackgroundRefresh {
 public:
  // The services must outlive this object.
  explicit LaunchdRefresh(LaunchdRefreshServices services) : services_(std::move(services)) {}

  ErrorOr<std::string> validLauncher(const std::string& path) override;
  void install() override;
  void uninstall() override;

 private:
  // Whether launchctl ended in time (whatever its status).
  bool runLaunchctl(const char* verb, const std::string& jobPath);
  // uninstall(); whether no launchctl run timed out.
  bool removeJob();
  std::optional<std::string> jobPath();

  LaunchdRefreshServices services_;
};

}  // namespace quorvel

#endif  // QUORVEL_PLATFORM_LAUNCHD_LAUNCHD_REFRESH_H_
