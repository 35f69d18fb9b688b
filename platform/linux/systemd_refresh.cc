#include "platform/linux/systemd_refresh.h"

#include <cerrno>
#include <utility>

#include "base/paths.h"
#include "platform/linux/desktop_entry_launcher.h"
#include "platform/linux/systemd_units.h"
#include "platform/linux/user_folders.h"
#include "refresh/launcher.h"
#include "refresh/refresh_log.h"

namespace quorvel {

ErrorOr<std::string> SystemdRefresh::validLauncher(const std::string& path) {
  ErrorOr<std::string> launcher = validDesktopEntryLauncher(
      path, services_.files, services_.applicationFolders, services_.programFolders);
  if (!launcher) {
    logRejectedLauncher(services_.logger, path, launcher.error());
  }
  return launcher;
}

std::optional<std::string> SystemdRefresh::systemctl() {
  if (services_.systemctlPath) return services_.systemctlPath;
  return findProgram(kSystemctlName, services_.programFolders, services_.files);
}

ControlRun SystemdRefresh::runSystemctl(const std::string& program,
                                        std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "--user");
  return runControlProgram(services_.processes, services_.logger, program, arguments);
}

bool SystemdRefresh::removeUnitFile(const std::string& path) {
  // A file of any size goes; what cannot be read as a file (a folder, a FIFO) is no unit file of
  // the agent's, and stays.
  const ErrorOr<std::string> onDisk = services_.files.readFile(path, kMaxUnitFileBytes);
  if (!onDisk && onDisk.error().notFound()) return true;
  if (!onDisk && !(onDisk.error().domain == kPosixErrorDomain && onDisk.error().code == EFBIG)) {
    services_.logger.log(LogLevel::kError, "not removed, as it is no unit file: " + path + " (" +
                                               onDisk.error().description + ")");
    return false;
  }
  const Status removed = services_.files.removeItem(path);
  if (!removed && !removed.error().notFound()) {
    services_.logger.log(LogLevel::kError, removed.error().description);
    return false;
  }
  return true;
}

bool SystemdRefresh::hasUnitFolder() const { return services_.unitFolder.ok(); }

std::string SystemdRefresh::unitPath(const std::string& name) const {
  return appendingPathComponent(services_.unitFolder.value(), name);
}

bool SystemdRefresh::unitsOnDisk(const SystemdUnitFiles& units) {
  const ErrorOr<std::string> timerNow =
      services_.files.readFile(unitPath(refreshTimerName()), kMaxUnitFileBytes);
  const ErrorOr<std::string> serviceNow =
      services_.files.readFile(unitPath(refreshServiceName()), kMaxUnitFileBytes);
  return timerNow && serviceNow && timerNow.value() == units.timer &&
         serviceNow.value() == units.service;
}

RefreshJobInspection SystemdRefresh::inspect(const std::optional<std::string>& launcher) {
  RefreshJobInspection inspection;
  if (!hasUnitFolder()) return inspection;
  inspection.files = {unitPath(refreshServiceName()), unitPath(refreshTimerName())};
  for (const std::string& file : inspection.files) {
    inspection.installed = inspection.installed || services_.files.fileExists(file);
  }
  if (launcher) {
    const ErrorOr<SystemdUnitFiles> units = refreshUnitFiles(*launcher);
    inspection.current = units && unitsOnDisk(units.value());
  }
  return inspection;
}

void SystemdRefresh::uninstall() {
  if (!hasUnitFolder()) return;
  const std::string timer = unitPath(refreshTimerName());
  const std::string service = unitPath(refreshServiceName());
  if (!services_.files.fileExists(timer) && !services_.files.fileExists(service)) return;

  // The files go first, so that a systemctl that never returns cannot keep them: the next run
  // finds nothing to remove and runs nothing.
  bool removed = removeUnitFile(timer);
  removed = removeUnitFile(service) && removed;
  if (const std::optional<std::string> program = systemctl()) {
    if (runSystemctl(*program, {"disable", "--now", refreshTimerName()}) != ControlRun::kTimedOut) {
      (void)runSystemctl(*program, {"daemon-reload"});
    }
  }
  if (removed) services_.logger.log(LogLevel::kInfo, "background refresh removed: " + timer);
}

void SystemdRefresh::install() {
  const std::optional<std::string> found =
      launcherToInstall(*this, services_.settings, services_.logger);
  if (!found) return;
  const std::string& launcher = *found;

  const ErrorOr<SystemdUnitFiles> units = refreshUnitFiles(launcher);
  if (!units) return;  // validLauncher refuses every path the units cannot carry
  if (!hasUnitFolder()) {
    services_.logger.log(LogLevel::kInfo,
                         "no background refresh: " + services_.unitFolder.error().description);
    return;
  }
  const std::string timer = unitPath(refreshTimerName());
  const std::string service = unitPath(refreshServiceName());
  if (unitsOnDisk(units.value())) return;

  const std::optional<std::string> program = systemctl();
  if (!program) {
    services_.logger.log(LogLevel::kInfo, std::string(kSystemctlName) +
                                              " is not on the search path: no background refresh");
    return;
  }
  (void)services_.files.createDirectories(services_.unitFolder.value());
  // The service first: the timer never names a service that is not there. The write replaces a
  // file (of any size) or a link; a folder, a FIFO or anything else there is refused and stays.
  struct UnitWrite {
    const std::string& path;
    const std::string& bytes;
  };
  for (const UnitWrite& unit :
       {UnitWrite{service, units.value().service}, UnitWrite{timer, units.value().timer}}) {
    const Status written = services_.files.writeFileAtomically(
        unit.path, unit.bytes, WriteDurability::kDurable, FileAccess::kKeepExisting);
    if (!written) {
      services_.logger.log(LogLevel::kError, written.error().description);
      return;
    }
  }
  const ControlRun reloaded = runSystemctl(*program, {"daemon-reload"});
  // A systemctl that did not answer would not answer the next run either.
  const ControlRun enabled = reloaded == ControlRun::kTimedOut
                                 ? ControlRun::kTimedOut
                                 : runSystemctl(*program, {"enable", "--now", refreshTimerName()});
  if (reloaded == ControlRun::kSucceeded && enabled == ControlRun::kSucceeded) {
    services_.logger.log(LogLevel::kInfo, "background refresh installed: " + timer);
  } else {
    services_.logger.log(
        LogLevel::kError,
        "background refresh units written, but systemctl " +
            std::string(enabled == ControlRun::kTimedOut ? "did not answer" : "failed") +
            ": the timer may not be enabled: " + timer);
  }
}

}  // namespace quorvel
