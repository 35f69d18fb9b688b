// The background refresh job as a per-user launchd job (a LaunchAgent), the form macOS runs.
#ifndef QUORVEL_PLATFORM_LAUNCHD_LAUNCHD_REFRESH_H_
#define QUORVEL_PLATFORM_LAUNCHD_LAUNCHD_REFRESH_H_

#include <cstdint>
#include <optional>
#include <string>

#include "platform/background_refresh.h"
#include "platform/host_services.h"
#include "platform/launchd/bundles.h"
#include "platform/launchd/job_switch.h"
#include "refresh/refresh_log.h"

namespace quorvel {

// The launchd control program; run directly, never through a shell.
inline constexpr const char* kLaunchctlPath = "/bin/launchctl";
// Largest job file read for the unchanged check; the job's own bytes are a few hundred.
inline constexpr std::uintmax_t kMaxJobFileBytes = std::uintmax_t{1} << 20;
// Settings key of why launchd last refused to load the job ("exit status 5", say); absent while
// the last load succeeded.
inline constexpr const char* kRefreshJobRefusedKey = "refreshJobRefused";
// Settings key of where the job was last found switched off: "login-items" (System Settings >
// General > Login Items) or "launchd" (launchd's list of disabled services); absent while it was
// not. It makes the log say so once per change, not once per run.
inline constexpr const char* kRefreshJobSwitchedOffKey = "refreshJobSwitchedOff";
// The exit status of a `launchctl bootstrap` that launchd refused: among others for a job that is
// switched off, and for a label that is loaded already.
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
  // Whether the job is switched off; none: never asked, the switch counts as unknown.
  JobSwitch* jobSwitch = nullptr;
};

// What a job that is switched off means for a person: where it is switched off, and how to switch
// it on again. `launcher` is the host's executable that the job starts (Login Items list the job
// under its application's name or its developer's), when known.
RefreshJobSwitchedOff switchedOffText(JobSwitchState state,
                                      const std::optional<std::string>& launcher,
                                      std::uint32_t userId);

// validLauncher: the main executable of the application bundle with kHostBundleIdentifier
// (platform/launchd/bundle_launcher.h); a rejected path is logged with the reason, one inside a
// temporary App Translocation copy as an error, since the job then keeps the launcher recorded
// before.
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
// Switched off: an install that finds the job file unchanged asks the job switch (at most once
// per object, that is per run) whether launchd may run the job. Switched off, the job is left as
// it is (its file is what Login Items list: removed, the person could not switch it on again), no
// launchctl runs, and the log says where it is switched off and how to switch it on, once per
// change (kRefreshJobSwitchedOffKey). Found on again, the log says so and the job is loaded as
// after a refusal (below). A switch that cannot tell changes nothing.
//
// A bootstrap that does not succeed (launchd refused the job, or launchctl could not start or did
// not answer) asks the job switch why: switched off is handled as above; otherwise the failure is
// logged with what it most likely means, and recorded under kRefreshJobRefusedKey. One that
// succeeds forgets both records, as does removing the job. An install that finds the job file
// unchanged while the refusal is recorded tries again, unless this object (one run) has already
// tried to load it: when `launchctl print gui/<uid>/<label>` shows that launchd has loaded the job
// meanwhile (at login, or when the person switched it back on), the record is forgotten; else the
// job is bootstrapped again. Without a record, an unchanged job costs the job switch's question
// and no launchctl run (the macOS switch asks Login Items in the process from macOS 13 on).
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
  // The job file, whether it holds what install() would write for `launcher`, the refusal recorded
  // under kRefreshJobRefusedKey, and, for a job file in place, whether it is switched off: as the
  // job switch answers now, or, when it cannot tell, as kRefreshJobSwitchedOffKey last recorded.
  RefreshJobInspection inspect(const std::optional<std::string>& launcher) override;

 private:
  std::string guiDomain() const;
  ControlRun runLaunchctl(const char* verb, const std::string& jobPath,
                          ProcessOutcome* outcome = nullptr);
  // uninstall(); whether no launchctl run timed out.
  bool removeJob();
  std::optional<std::string> jobPath();
  // Bootstraps the job file and records or forgets a refusal or a switch that is off.
  void load(const std::string& jobPath, const std::string& launcher);
  // The job file is as install would write it: notes a switch that is off, and loads the job
  // again if launchd refused it last time or it was switched off and is on again.
  void checkUnchanged(const std::string& jobPath, const std::string& launcher);
  // The job switch's answer, asked once per object.
  const JobSwitchAnswer& askSwitch(const std::string& jobPath);
  // Records that the job is switched off, logging it when the record changes.
  void noteSwitchedOff(JobSwitchState state, const std::string& launcher);
  // Forgets that the job was switched off; true when it had been (then `log` says it is on again).
  bool forgetSwitchedOff(bool log);
  void forgetRefusal();

  LaunchdRefreshServices services_;
  // The job was loaded, or tried again, in this run: a refused job is tried at most once a run.
  bool loadTried_ = false;
  std::optional<JobSwitchAnswer> switch_;
};

}  // namespace quorvel

#endif  // QUORVEL_PLATFORM_LAUNCHD_LAUNCHD_REFRESH_H_
