// Process entry of the agent: builds the host services and the notification centre, hands the
// argument vector to the agent and runs the main queue until the agent ends the process.
#include <string>
#include <vector>

#include "app/notification_agent.h"
#include "platform/local/local_notification_center.h"
#include "platform/posix/application_shell_posix.h"
#include "platform/posix/bundles_posix.h"
#include "platform/posix/clock_posix.h"
#include "platform/posix/file_system_posix.h"
#include "platform/posix/main_queue_posix.h"
#include "platform/posix/process_runner_posix.h"
#include "platform/posix/settings_store_posix.h"
#include "platform/posix/workspace_posix.h"

int main(int argc, char** argv) {
  using namespace quorvel;

  // Every object lives until the process ends inside terminate(); none is destroyed while a
  // centre thread may still use it.
  static PosixApplicationShell shell;
  shell.registerMainBundle();

  static PosixFileSystem files;
  static PosixClock clock;
  static PosixMainQueue mainQueue;
  static PosixSettingsStore settings(PosixSettingsStore::defaultFolder(files), files);
  static PosixBundles bundles(files);
  static PosixProcessRunner processes;
  static PosixWorkspace workspace;
  static LocalNotificationCenter center(LocalNotificationCenter::defaultStateDirectory(files),
                                        files, clock);

  static NotificationAgent agent(
      center, HostServices{mainQueue, clock, settings, files, bundles, processes, workspace},
      std::vector<std::string>(argv, argv + argc));
  shell.setAccessoryActivationPolicy();

  mainQueue.post([] { agent.applicationDidFinishLaunching(); });
  mainQueue.run();
  return 0;
}
