#include "platform/linux/systemd_refresh.h"

#include <utility>

#include "base/paths.h"
#include "platform/linux/desktop_entry_launcher.h"
#include "platform/linux/systemd_units.h"
#include "platform/linux/user_folders.h"
#include "refresh/launcher.h"
#include "refresh/refresh_log.h"

namespace quorvel {

std::optional<std::string> SystemdRefresh::validLauncher(const std::string& path) {
  ErrorOr<std::string> launcher = validDesktopEntryLauncher(
      path, services_.files, services_.applicationFolders, services_.programFolders);
  if (!launcher) {
    logRejectedLauncher(services_.logger, path, launcher.error());
    return std::nullopt;
  }
  return std::move(launcher).value();
}

std::optional<std::string> SystemdRefresh::systemctl() {
  if (services_.systemctlPath) return services_.systemctlPath;
  return findProgram(kSystemctlName, services_.programFolders, services_.files);
}

void SystemdRefresh::runSystemctl(const std::string& program, std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "--user");
  (void)runAndLogFailure(services_.processes, services_.logger, program, arguments);
}

bool SystemdRefresh::hasUnitFolder() const { return services_.unitFolder.ok(); }

std::string SystemdRefresh::unitPath(const std::string& name) const {
  return appendingPathComponent(services_.unitFolder.value(), name);
}

void SystemdRefresh::uninstall() {
  if (!hasUnitFolder()) return;
  const std::string timer = unitPath(refreshTimerName());
  const std::string service = unitPath(refreshServiceName());
  if (!services_.files.fileExists(timer) && !services_.files.fileExists(service)) return;

  const std::optional<std::string> program = systemctl();
  if (program) runSystemctl(*program, {"disable", "--now", refreshTimerName()});
  for (const std::string& path : {timer, service}) {
    const Status removed = services_.files.removeItem(path);
    if (!removed && !removed.error().notFound()) {
      services_.logger.log(LogLevel::kError, removed.error().description);
    }
  }
  if (program) runSystemctl(*program, {"daemon-reload"});
  services_.logger.log(LogLevel::kInfo, "background refresh removed: " + timer);
}

void SystemdRefresh::install() {
  const std::optional<std::string> launcher = recordedLauncher(*this, services_.settings);
  if (!launcher) {
    uninstall();
    return;
  }

  const ErrorOr<SystemdUnitFiles> units = refreshUnitFiles(*launcher);
  if (!units) return;  // validLauncher refuses every path the units cannot carry
  if (!hasUnitFolder()) {
    services_.logger.log(LogLevel::kInfo,
                         "no background refresh: " + services_.unitFolder.error().description);
    return;
  }
  const std::string timer = unitPath(refreshTimerName());
  const std::string service = unitPath(refreshServiceName());
  const ErrorOr<std::string> timerNow = services_.files.readFile(timer, kMaxUnitFileBytes);
  const ErrorOr<std::string> serviceNow = services_.files.readFile(service, kMaxUnitFileBytes);
  if (timerNow && serviceNow && timerNow.value() == units.value().timer &&
      serviceNow.value() == units.value().service) {
    return;
  }

  const std::optional<std::string> program = systemctl();
  if (!program) {
    services_.logger.log(LogLevel::kInfo, std::string(kSystemctlName) +
                                              " is not on the search path: no background refresh");
    return;
  }
  (void)services_.files.createDirectories(services_.unitFolder.value());
  // The service first: the timer never names a service that is not there. What could not be read
  // there (a FIFO, a file larger than any unit) goes first, as the write replaces only files.
  struct UnitWrite {
    const std::string& path;
    const ErrorOr<std::string>& onDisk;
    const std::string& bytes;
  };
  for (const UnitWrite& unit : {UnitWrite{service, serviceNow, units.value().service},
                                UnitWrite{timer, timerNow, units.value().timer}}) {
    if (!unit.onDisk && !unit.onDisk.error().notFound())
      (void)services_.files.removeItem(unit.path);
    const Status written = services_.files.writeFileAtomically(
        unit.path, unit.bytes, WriteDurability::kDurable, FileAccess::kKeepExisting);
    if (!written) {
      services_.logger.log(LogLevel::kError, written.error().description);
      return;
    }
  }
  runSystemctl(*program, {"daemon-reload"});
  runSystemctl(*program, {"enable", "--now", refreshTimerName()});
  services_.logger.log(LogLevel::kInfo, "background refresh installed: " + timer);
}

}  // namespace quorvel
