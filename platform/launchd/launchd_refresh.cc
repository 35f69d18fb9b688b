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
    if (isTranslocatedPath(path)) {
      // The host runs from a copy that goes away: a job that started it would start nothing.
      services_.logger.log(LogLevel::kError, "launcher refused: " + path + ": " +
                                                 launcher.error().description +
                                                 "; the background refresh job keeps the "
                                                 "launcher recorded before");
    } else {
      logRejectedLauncher(services_.logger, path, launcher.error());
    }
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
  // No job, nothing refused or switched off.
  forgetRefusal();
  (void)forgetSwitchedOff(false);
  if (!services_.files.fileExists(*job)) return true;
  // launchctl finds the job's label in the file: it is deleted after the bootout.
  const bool answered = runLaunchctl("bootout", *job) != ControlRun::kTimedOut;
  (void)services_.files.removeItem(*job);
  return answered;
}

namespace {

// What a bootstrap that did not succeed most likely means, given what the job switch answered.
std::string refusalMeaning(const ProcessOutcome& outcome, const JobSwitchAnswer& answer) {
  if (outcome.timedOut) return "launchctl did not answer";
  if (!outcome.status) return "launchctl could not be started";
  if (outcome.status.value() != kLaunchctlRefusedStatus) return "launchd refused it";
  if (answer.state == JobSwitchState::kOn) {
    return "launchd refused it, though it is not switched off: most likely a job with its label "
           "is loaded already";
  }
  return "launchd refused it: most likely it is switched off (System Settings > General > Login "
         "Items, Allow in the Background, from macOS 13 on), or a job with its label is loaded "
         "already (whether it is switched off could not be told: " +
         answer.detail + ")";
}

bool isOff(JobSwitchState state) {
  return state == JobSwitchState::kOffInLoginItems || state == JobSwitchState::kOffInLaunchd;
}

// The word kRefreshJobSwitchedOffKey records for a switch that is off.
const char* switchedOffWord(JobSwitchState state) {
  return state == JobSwitchState::kOffInLoginItems ? "login-items" : "launchd";
}

// The executable's file name, for the person to find its entry among the Login Items.
std::string entryName(const std::optional<std::string>& launcher) {
  if (!launcher) return "the host application";
  const std::size_t slash = launcher->rfind('/');
  return slash == std::string::npos ? *launcher : launcher->substr(slash + 1);
}

}  // namespace

RefreshJobSwitchedOff switchedOffText(JobSwitchState state,
                                      const std::optional<std::string>& launcher,
                                      std::uint32_t userId) {
  if (state == JobSwitchState::kOffInLoginItems) {
    return {"under System Settings > General > Login Items (Allow in the Background)",
            "Switch on " + entryName(launcher) +
                " (listed under its application's name or its developer's) under System "
                "Settings > General > Login Items > Allow in the Background; the next "
                "synchronize loads the job again."};
  }
  return {"in launchd's list of disabled services (launchctl disable, or a management tool)",
          "Run \"launchctl enable gui/" + std::to_string(userId) + "/" + kRefreshJobLabel +
              "\" as the person, or ask whoever manages the Mac; the next synchronize loads the "
              "job again."};
}

const JobSwitchAnswer& LaunchdRefresh::askSwitch(const std::string& jobPath) {
  if (!switch_) {
    switch_ = services_.jobSwitch != nullptr
                  ? services_.jobSwitch->ask(jobPath)
                  : JobSwitchAnswer{JobSwitchState::kUnknown, "no job switch to ask"};
  }
  return *switch_;
}

void LaunchdRefresh::noteSwitchedOff(JobSwitchState state, const std::string& launcher) {
  const std::string word = switchedOffWord(state);
  if (services_.settings.stringForKey(kRefreshJobSwitchedOffKey) == word) return;
  (void)services_.settings.setString(kRefreshJobSwitchedOffKey, word);
  const RefreshJobSwitchedOff text = switchedOffText(state, launcher, services_.userId);
  services_.logger.log(LogLevel::kError,
                       "background refresh job switched off " + text.where +
                           ": launchd does not run it, so reminders are not refreshed while the "
                           "application is closed. " +
                           text.fix);
}

bool LaunchdRefresh::forgetSwitchedOff(bool log) {
  if (!services_.settings.stringForKey(kRefreshJobSwitchedOffKey)) return false;
  (void)services_.settings.removeObject(kRefreshJobSwitchedOffKey);
  if (log) services_.logger.log(LogLevel::kInfo, "background refresh job switched on again");
  return true;
}

void LaunchdRefresh::load(const std::string& jobPath, const std::string& launcher) {
  loadTried_ = true;
  ProcessOutcome outcome;
  if (runLaunchctl("bootstrap", jobPath, &outcome) == ControlRun::kSucceeded) {
    forgetRefusal();
    (void)forgetSwitchedOff(true);
    return;
  }
  // A launchctl that did not answer would not answer again; one that did may have refused a job
  // that is switched off.
  const JobSwitchAnswer answer = outcome.timedOut
                                     ? JobSwitchAnswer{JobSwitchState::kUnknown, "not asked"}
                                     : askSwitch(jobPath);
  if (isOff(answer.state)) {
    forgetRefusal();
    noteSwitchedOff(answer.state, launcher);
    return;
  }
  const std::string why = outcome.status ? "exit status " + std::to_string(outcome.status.value())
                                         : outcome.status.error().description;
  (void)services_.settings.setString(kRefreshJobRefusedKey, why);
  services_.logger.log(LogLevel::kError, "background refresh job not loaded (" + why +
                                             "): " + refusalMeaning(outcome, answer) +
                                             "; it is tried again on the next run");
}

void LaunchdRefresh::checkUnchanged(const std::string& jobPath, const std::string& launcher) {
  if (loadTried_) return;
  loadTried_ = true;
  const JobSwitchAnswer& answer = askSwitch(jobPath);
  if (isOff(answer.state)) {
    noteSwitchedOff(answer.state, launcher);
    return;
  }
  if (services_.settings.stringForKey(kRefreshJobSwitchedOffKey)) {
    // Still switched off as far as anyone can tell: nothing to load.
    if (answer.state != JobSwitchState::kOn) return;
    (void)forgetSwitchedOff(true);
  } else if (!services_.settings.stringForKey(kRefreshJobRefusedKey)) {
    return;
  }
  // launchd may have loaded the job itself meanwhile (at login, or when it was switched on), and
  // a bootstrap of a loaded job fails just as a refused one does: asked first.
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
  load(jobPath, launcher);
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
  if (inspection.installed) {
    JobSwitchState state = askSwitch(*job).state;
    if (state == JobSwitchState::kUnknown) {
      // As the last run found it.
      const std::optional<std::string> recorded =
          services_.settings.stringForKey(kRefreshJobSwitchedOffKey);
      if (recorded == switchedOffWord(JobSwitchState::kOffInLoginItems)) {
        state = JobSwitchState::kOffInLoginItems;
      } else if (recorded == switchedOffWord(JobSwitchState::kOffInLaunchd)) {
        state = JobSwitchState::kOffInLaunchd;
      }
    }
    if (isOff(state)) inspection.switchedOff = switchedOffText(state, launcher, services_.userId);
  }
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
    checkUnchanged(*job, launcher);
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
  load(*job, launcher);
}

}  // namespace quorvel
