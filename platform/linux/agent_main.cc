// Process entry of the agent on Linux, its composition root: builds the POSIX host services, the
// local notification centre (which tells the desktop presenter of its changes over the session
// bus) and the background refresh job (systemd user units), hands the argument vector to the
// agent and runs the main queue until the agent ends the process.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/command_line.h"
#include "app/notification_agent.h"
#include "platform/linux/bus_presenter_wakeup.h"
#include "platform/linux/linux_folders.h"
#include "platform/linux/systemd_refresh.h"
#include "platform/local/local_notification_center.h"
#include "platform/posix/application_shell_posix.h"
#include "platform/posix/bundles_posix.h"
#include "platform/posix/clock_posix.h"
#include "platform/posix/file_system_posix.h"
#include "platform/posix/logger_posix.h"
#include "platform/posix/main_queue_posix.h"
#include "platform/posix/process_backstop.h"
#include "platform/posix/process_runner_posix.h"
#include "platform/posix/run_lock_posix.h"
#include "platform/posix/settings_store_posix.h"
#include "platform/posix/workspace_posix.h"

int main(int argc, char** argv) {
  using namespace quorvel;

  std::vector<std::string> arguments(argv, argv + argc);
  if (std::optional<std::string> answer = immediateAnswer(arguments)) {
    std::fputs(answer->c_str(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }

  // Every object lives until the process ends inside terminate(); none is destroyed while a
  // centre thread may still use it.
  static PosixApplicationShell shell;
  shell.registerMainBundle();

  // Lines still queued for the log get a moment to be written before the process ends.
  constexpr double kLogFlushSeconds = 0.5;
  static PosixLogger logger("quorvel-notifications",
                            PosixLogger::optionsFromEnvironment(std::getenv("QUORVEL_LOG")));
  static PosixFileSystem files;
  static PosixClock clock;
  static ProcessBackstop backstop([] {
    logger.flush(kLogFlushSeconds);
    _exit(0);
  });
  static PosixMainQueue mainQueue(&backstop, [] { logger.flush(kLogFlushSeconds); });
  static PosixSettingsStore settings(PosixSettingsStore::defaultFolder(files), files, clock,
                                     &logger);
  static PosixBundles bundles(files);
  static PosixProcessRunner processes;
  static PosixWorkspace workspace(&logger);
  static BusPresenterWakeup presenter(SessionBusEnvironment::fromProcess(), files, logger);
  static LocalNotificationCenter center(LocalNotificationCenter::defaultStateDirectory(files),
                                        files, clock, &logger, &presenter);

  armRunBackstop(backstop, files, NotificationAgent::timeLimitSeconds(arguments),
                 NotificationAgent::outputPath(arguments, files), kResultTimedOut);
  static PosixRunLock runLock(LocalNotificationCenter::defaultStateDirectory(files) + "/agent.lock",
                              files);
  // The background refresh job: systemd user units, for a launcher named by the host's desktop
  // entry.
  const std::string home = files.homeDirectory();
  static SystemdRefresh refresh(SystemdRefreshServices{
      settings, files, processes, logger,
      systemdUserUnitFolder(std::getenv("XDG_CONFIG_HOME"), home),
      xdgApplicationFolders(std::getenv("XDG_DATA_HOME"), std::getenv("XDG_DATA_DIRS"), home),
      programSearchFolders(std::getenv("PATH"))});
  static NotificationAgent agent(center,
                                 HostServices{mainQueue, clock, settings, files, bundles, processes,
                                              workspace, runLock, logger},
                                 refresh, std::move(arguments));
  shell.setAccessoryActivationPolicy();

  mainQueue.post([] { agent.applicationDidFinishLaunching(); });
  mainQueue.run();
  return 0;
}
