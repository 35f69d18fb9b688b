#include "platform/launchd/launchd_refresh.h"

#include <string_view>
#include <vector>

#include "base/paths.h"
#include "platform/launchd/bundle_launcher.h"
#include "platform/launchd/launch_agent_plist.h"
#include "refresh/launcher.h"
#include "refresh/refresh_job.h"
#include "refresh/refresh_log.h"

namespace quorvel {

ErrorOr<std::string> LaunchdRefresh::validLauncher(const std::string& path) {
  ErrorOr<std::string> launcher = validBundleLauncher(path, services_.files, services_.bundles);
  if (!launcher) {
    logRejectedLauncher(services_.logger, path, launcher.error());
  }
  return launcher;
}

// The user's gui domain: "gui/<uid>".
std::string LaunchdRefresh::guiDomain() const { return "gui/" + std::to_string(services_.userId); }

// Runs launchctl with `verb`, the user's gui domain and the job file, and waits for it; a failure
// is logged.
ControlRun LaunchdRefresh::runLaunchctl(const char* verb, const std::string& jobPath,
                                        ProcessOutcome* outcome) {
  return runControlProgram(services_.processes, services_.logger, services_.launchctlPath,
                           {verb, guiDomain(), jobPath}, outcome);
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
  if (!job) return true;
  // No job, nothing refused.
  forgetRefusal();
  if (!services_.files.fileExists(*job)) return true;
  // launchctl finds the job's label in the file: it is deleted after the bootout.
  const bool answered = runLaunchctl("bootout", *job) != ControlRun::kTimedOut;
  (void)services_.files.removeItem(*job);
  return answered;
}

namespace {

// What a bootstrap that did not succeed most likely means.
std::string refusalMeaning(const ProcessOutcome& outcome) {
  if (outcome.timedOut) return "launchctl did not answer";
  if (!outcome.status) return "launchctl could not be started";
  if (outcome.status.value() == kLaunchctlRefusedStatus) {
    return "launchd refused it: on macOS 13 and later most likely because it is switched off "
           "under System Settings > General > Login Items (Allow in the Background), where the "
           "person can switch it on again; or a job with its label is loaded already";
  }
  return "launchd refused it";
}

}  // namespace

void LaunchdRefresh::load(const std::string& jobPath) {
  loadTried_ = true;
  ProcessOutcome outcome;
  if (runLaunchctl("bootstrap", jobPath, &outcome) == ControlRun::kSucceeded) {
    forgetRefusal();
    return;
  }
  const std::string why = outcome.status ? "exit status " + std::to_string(outcome.status.value())
                                         : outcome.status.error().description;
  (void)services_.settings.setString(kRefreshJobRefusedKey, why);
  services_.logger.log(LogLevel::kError, "background refresh job not loaded (" + why +
                                             "): " + refusalMeaning(outcome) +
                                             "; it is tried again on the next run");
}

void LaunchdRefresh::loadAgainIfRefused(const std::string& jobPath) {
  if (loadTried_ || !services_.settings.stringForKey(kRefreshJobRefusedKey)) return;
  loadTried_ = true;
  // launchd may have loaded the job itself meanwhile, and a bootstrap of a loaded job fails just
  // as a refused one does: asked first.
  const ProcessOutcome loaded = services_.processes.runAndWait(
      services_.launchctlPath, {"print", guiDomain() + "/" + kRefreshJobLabel},
      kControlProgramTimeLimitSeconds);
  if (loaded.status && loaded.status.value() == 0) {
    forgetRefusal();
    services_.logger.log(LogLevel::kInfo, "background refresh job loaded by launchd meanwhile");
    return;
  }
  if (loaded.timedOut) {
    // A launchctl that hangs would hang again.
    services_.logger.log(LogLevel::kError,
                         "background refresh job not loaded: " + loaded.status.error().description +
                             "; it is tried again on the next run");
    return;
  }
  load(jobPath);
}

void LaunchdRefresh::forgetRefusal() {
  if (services_.settings.stringForKey(kRefreshJobRefusedKey)) {
    (void)services_.settings.removeObject(kRefreshJobRefusedKey);
  }
}

RefreshJobInspection LaunchdRefresh::inspect(const std::optional<std::string>& launcher) {
  RefreshJobInspection inspection;
  inspection.refused = services_.settings.stringForKey(kRefreshJobRefusedKey);
  const std::optional<std::string> job = jobPath();
  if (!job) return inspection;
  inspection.files = {*job};
  inspection.installed = services_.files.fileExists(*job);
  if (launcher) {
    const std::optional<std::string> bytes = launchAgentPropertyList(*launcher);
    const ErrorOr<std::string> current = services_.files.readFile(*job, kMaxJobFileBytes);
    inspection.current = bytes && current.ok() && current.value() == *bytes;
  }
  return inspection;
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
  if (current.ok() && current.value() == *bytes) {
    loadAgainIfRefused(*job);
    return;
  }

  (void)services_.files.createDirectories(deletingLastPathComponent(*job));
  // A launchctl that did not answer the bootout would not answer the bootstrap either: the job
  // file stays away, so that the next install writes and loads it.
  if (!removeJob()) return;
  if (!services_.files.writeFileAtomically(*job, *bytes, WriteDurability::kDurable,
                                           FileAccess::kKeepExisting)) {
    return;
  }
  load(*job);
}

}  // namespace quorvel
