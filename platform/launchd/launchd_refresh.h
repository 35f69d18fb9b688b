// The background refresh job as a per-user launchd job (a LaunchAgent), the form macOS runs.
#ifndef QUORVEL_PLATFORM_LAUNCHD_LAUNCHD_REFRESH_H_
#define QUORVEL_PLATFORM_LAUNCHD_LAUNCHD_REFRESH_H_

#include <cstdint>
#include <optional>
#include <string>

#include "platform/background_refresh.h"
#include "platform/host_services.h"
#include "platform/launchd/bundles.h"
#include "refresh/refresh_log.h"

namespace quorvel {

// The launchd control program; run directly, never through a shell.
inline constexpr const char* kLaunchctlPath = "/bin/launchctl";
// Largest job file read for the unchanged check; the job's own bytes are a few hundred.
inline constexpr std::uintmax_t kMaxJobFileBytes = std::uintmax_t{1} << 20;
// Settings key of why launchd last refused to load the job ("exit status 5", say); absent while
// the last load succeeded.
inline constexpr const char* kRefreshJobRefusedKey = "refreshJobRefused";
// The exit status of a `launchctl bootstrap` that launchd refused. From macOS 13 on the person can
// switch the job off (System Settings > General > Login Items, "Allow in the Background"), and
// launchd then refuses it with this status; it also gives it for a label that is loaded already.
inline constexpr int kLaunchctlRefusedStatus = 5;

// What the launchd form takes from the host, beyond the agent's own services: the host's bundle,
// launchctl and the user's launchd domain.
struct LaunchdRefreshServices {
  SettingsStore& settings;
  FileSystem& files;
  Bundles& bundles;
  ProcessRunner& processes;
  // The real user id of the process (getuid): the job is the user's, in the domain gui/<uid>.
  std::uint32_t userId;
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
// A bootstrap that does not succeed (launchd refused the job, or launchctl could not start or did
// not answer) is logged with what it most likely means, and recorded under kRefreshJobRefusedKey;
// one that succeeds forgets that record, as does removing the job. An install that finds the job
// file unchanged while the record is there tries again, unless this object (one run) has already
// tried to load it: when `launchctl print gui/<uid>/<label>` shows that launchd has loaded the job
// meanwhile (at login, or when the person switched it back on), the record is forgotten; else the
// job is bootstrapped again. Without the record the unchanged job costs no child process.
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
  // The job file, whether it holds what install() would write for `launcher`, and the refusal
  // recorded under kRefreshJobRefusedKey.
  RefreshJobInspection inspect(const std::optional<std::string>& launcher) override;

 private:
  std::string guiDomain() const;
  ControlRun runLaunchctl(const char* verb, const std::string& jobPath,
                          ProcessOutcome* outcome = nullptr);
  // uninstall(); whether no launchctl run timed out.
  bool removeJob();
  std::optional<std::string> jobPath();
  // Bootstraps the job file and records or forgets a refusal.
  void load(const std::string& jobPath);
  // The job file is as install would write it: loads it again if launchd refused it last time.
  void loadAgainIfRefused(const std::string& jobPath);
  void forgetRefusal();

  LaunchdRefreshServices services_;
  // The job was loaded, or tried again, in this run: a refused job is tried at most once a run.
  bool loadTried_ = false;
};

}  // namespace quorvel

#endif  // QUORVEL_PLATFORM_LAUNCHD_LAUNCHD_REFRESH_H_
