#include "platform/launchd/launchd_refresh.h"

#include <string_view>
#include <vector>

#include "base/paths.h"
#include "platform/launchd/bundle_launcher.h"
#include "platform/launchd/launch_agent_plist.h"
#include "refresh/launcher.h"
#include "refresh/refresh_log.h"

namespace quorvel {

ErrorOr<std::string> LaunchdRefresh::validLauncher(const std::string& path) {
  ErrorOr<std::string> launcher = validBundleLauncher(path, services_.files, services_.bundles);
  if (!launcher) {
    logRejectedLauncher(services_.logger, path, launcher.error());
  }
  return launcher;
}

// Runs launchctl with `verb`, the user's gui domain and the job file, and waits for it. Whether it
// started and how it ended do not matter to the job's bookkeeping; a failure is logged.
bool LaunchdRefresh::runLaunchctl(const char* verb, const std::string& jobPath) {
  const std::string domain = "gui/" + std::to_string(services_.processes.realUserId());
  return runControlProgram(services_.processes, services_.logger, services_.launchctlPath,
                           {verb, domain, jobPath}) != ControlRun::kTimedOut;
}

// The job file, or none when the user's folders have no LaunchAgents folder.
std::optional<std::string> LaunchdRefresh::jobPath() {
  if (!services_.jobFolder) return std::nullopt;
  return appendingPathComponent(services_.jobFolder.value(),
                                std::string(kRefreshJobLabel) + ".plist");
}

void LaunchdRefresh::uninstall() { (void)removeJob(); }

bool LaunchdRefresh::removeJob() {
  const std::optional<std::string> job = jobPath();
  if (!job || !services_.files.fileExists(*job)) return true;
  // launchctl finds the job's label in the file: it is deleted after the bootout.
  const bool answered = runLaunchctl("bootout", *job);
  (void)services_.files.removeItem(*job);
  return answered;
}

void LaunchdRefresh::install() {
  const std::optional<std::string> found =
      launcherToInstall(*this, services_.settings, services_.logger);
  if (!found) return;
  const std::string& launcher = *found;

  const std::optional<std::string> bytes = launchAgentPropertyList(launcher);
  if (!bytes) return;

  const std::optional<std::string> job = jobPath();
  if (!job) return;
  const ErrorOr<std::string> current = services_.files.readFile(*job, kMaxJobFileBytes);
  if (current.ok() && current.value() == *bytes) return;

  (void)services_.files.createDirectories(deletingLastPathComponent(*job));
  // A launchctl that did not answer the bootout would not answer the bootstrap either: the job
  // file stays away, so that the next install writes and loads it.
  if (!removeJob()) return;
  if (!services_.files.writeFileAtomically(*job, *bytes, WriteDurability::kDurable,
                                           FileAccess::kKeepExisting)) {
    return;
  }
  (void)runLaunchctl("bootstrap", *job);
}

}  // namespace quorvel
