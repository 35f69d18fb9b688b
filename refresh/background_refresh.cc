#include "refresh/background_refresh.h"

#include <optional>
#include <string_view>
#include <vector>

#include "platform/paths.h"
#include "refresh/launcher.h"

namespace quorvel {

namespace {

// Runs launchctl with `verb`, the user's gui domain and the job file, and waits for it. Whether it
// started and how it ended do not matter to the job's bookkeeping.
void runLaunchctl(BackgroundRefreshServices& services, const char* verb,
                  const std::string& jobPath) {
  const std::string domain = "gui/" + std::to_string(services.processes.realUserId());
  const std::vector<std::string> arguments = {verb, domain, jobPath};
  (void)services.processes.runAndWait(services.launchctlPath, arguments);
}

std::string jobPathIn(std::string_view home) {
  return appendingPathComponent(home,
                                std::string("Library/LaunchAgents/") + kRefreshJobLabel + ".plist");
}

// The job file, or none when the home folder is unknown: a job path made from an empty, relative
// or root home would point into the working folder or the system's own LaunchAgents folder.
std::optional<std::string> userJobPath(FileSystem& files) {
  const std::string home = files.homeDirectory();
  if (home.empty() || home.front() != '/' || absolutePath("/", home) == "/") return std::nullopt;
  return jobPathIn(home);
}

}  // namespace

std::string launchAgentPath(FileSystem& files) { return jobPathIn(files.homeDirectory()); }

void uninstallBackgroundRefresh(BackgroundRefreshServices services) {
  const std::optional<std::string> jobPath = userJobPath(services.files);
  if (!jobPath || !services.files.fileExists(*jobPath)) return;
  runLaunchctl(services, "bootout", *jobPath);
  (void)services.files.removeItem(*jobPath);
}

void installBackgroundRefresh(BackgroundRefreshServices services) {
  const std::optional<std::string> recorded = services.settings.stringForKey(kLauncherSettingsKey);
  const std::optional<std::string> launcher =
      recorded ? validLauncher(*recorded, services.files, services.bundles) : std::nullopt;
  if (!launcher) {
    services.settings.removeObject(kLauncherSettingsKey);
    uninstallBackgroundRefresh(services);
    return;
  }

  const std::optional<std::string> job = launchAgentPropertyList(*launcher);
  if (!job) return;

  const std::optional<std::string> jobPath = userJobPath(services.files);
  if (!jobPath) return;
  const ErrorOr<std::string> current = services.files.readFile(*jobPath);
  if (current.ok() && current.value() == *job) return;

  (void)services.files.createDirectories(deletingLastPathComponent(*jobPath));
  uninstallBackgroundRefresh(services);
  if (!services.files.writeFileAtomically(*jobPath, *job, WriteDurability::kDurable).ok()) return;
  runLaunchctl(services, "bootstrap", *jobPath);
}

}  // namespace quorvel
