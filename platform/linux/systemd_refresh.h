// The background refresh job as systemd user units (a timer and its service), the form Linux
// runs, and the desktop-entry rule for the host's executable.
#ifndef QUORVEL_PLATFORM_LINUX_SYSTEMD_REFRESH_H_
#define QUORVEL_PLATFORM_LINUX_SYSTEMD_REFRESH_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/background_refresh.h"
#include "platform/host_services.h"
#include "platform/linux/systemd_units.h"
#include "refresh/refresh_log.h"

namespace quorvel {

// The systemd control program's name, looked up on the program search path.
inline constexpr const char* kSystemctlName = "systemctl";
// Largest unit file read for the unchanged check; the units' own bytes are a few hundred.
inline constexpr std::uintmax_t kMaxUnitFileBytes = std::uintmax_t{1} << 20;

struct SystemdRefreshServices {
  SettingsStore& settings;
  FileSystem& files;
  ProcessRunner& processes;
  // Receives the systemctl runs that failed or printed anything, the rejected launchers and what
  // was installed or removed.
  Logger& logger;
  // The user's unit folder (LinuxUserFolders::units); an error: none, and no unit is read,
  // written or removed.
  ErrorOr<std::string> unitFolder;
  // Where the host's desktop entry is looked up, the most important first
  // (LinuxUserFolders::applications).
  std::vector<std::string> applicationFolders;
  // Absolute folders searched for a bare program name of the desktop entry and for systemctl
  // (LinuxUserFolders::programs).
  std::vector<std::string> programFolders;
  // The systemctl program; none: kSystemctlName in `programFolders`, looked up when it is needed.
  // Run directly, never through a shell.
  std::optional<std::string> systemctlPath = std::nullopt;
};

// validLauncher: validDesktopEntryLauncher (platform/linux/desktop_entry_launcher.h) with the
// services' folders; a rejected path is logged with the reason.
//
// install: with no recorded launcher, or one that validLauncher() rejects, the key is removed and
// the job uninstalled. Otherwise the unit files "<unitFolder>/<label>.service" and ".timer" for the
// canonical launcher path (refreshUnitFiles) are compared with the files on disk: when both hold
// exactly those bytes nothing at all is done (no folder made, no process run). Else, when
// systemctl is found, the unit folder is made, the service and then the timer written atomically
// (what stands at a unit path and cannot be read as a file is removed first; a failed write ends
// the install, leaving the units of before), and `systemctl --user
// daemon-reload` and `systemctl --user enable --now <label>.timer` run. Without systemctl nothing
// is written: the next install, once there is one, writes and enables the units.
//
// uninstall: when either unit file exists, runs `systemctl --user disable --now <label>.timer`
// (when systemctl is found), deletes both files whatever it did, then runs `systemctl --user
// daemon-reload`; otherwise does nothing.
//
// A systemctl run that cannot start, or ends other than with status 0, is logged and otherwise
// changes nothing of the above; so is a unit file that cannot be written or removed.
class SystemdRefresh final : public BackgroundRefresh {
 public:
  // The services must outlive this object.
  explicit SystemdRefresh(SystemdRefreshServices services) : services_(std::move(services)) {}

  ErrorOr<std::string> validLauncher(const std::string& path) override;
  void install() override;
  void uninstall() override;
  // The two unit files, and whether both hold what install() would write for `launcher`; never
  // refused (systemd keeps no such record).
  RefreshJobInspection inspect(const std::optional<std::string>& launcher) override;

 private:
  // Whether both unit files hold exactly `units`.
  bool unitsOnDisk(const SystemdUnitFiles& units);
  std::optional<std::string> systemctl();
  ControlRun runSystemctl(const std::string& program, std::vector<std::string> arguments);
  // Deletes the unit file at `path` unless something else stands there (logged). Whether nothing
  // is left there.
  bool removeUnitFile(const std::string& path);
  bool hasUnitFolder() const;
  std::string unitPath(const std::string& name) const;

  SystemdRefreshServices services_;
};

}  // namespace quorvel

#endif  // QUORVEL_PLATFORM_LINUX_SYSTEMD_REFRESH_H_
