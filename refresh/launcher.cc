#include "refresh/launcher.h"

#include "base/paths.h"
#include "base/utf8.h"

namespace quorvel {

Error launcherRejection(std::string why) { return Error{kLauncherErrorDomain, 1, std::move(why)}; }

ErrorOr<std::string> canonicalLauncherPath(std::string_view path, FileSystem& files) {
  if (path.empty()) return launcherRejection("the path is empty");
  // The path is recorded in the settings file and written into the job, and the settings file is
  // XML: one that XML does not carry unchanged could not be recorded or would start something else.
  if (!isXmlText(path)) {
    return launcherRejection("the path holds characters that a property list cannot carry");
  }
  if (path.front() == '/') return files.resolveSymlinks(absolutePath("/", path));
  // A relative path without a working folder names nothing.
  ErrorOr<std::string> workingFolder = files.currentDirectory();
  if (!workingFolder) return launcherRejection(workingFolder.error().description);
  return files.resolveSymlinks(absolutePath(workingFolder.value(), path));
}

std::optional<std::string> recordedLauncher(BackgroundRefresh& refresh, SettingsStore& settings) {
  const std::optional<std::string> recorded = settings.stringForKey(kLauncherSettingsKey);
  std::optional<std::string> launcher = recorded ? refresh.validLauncher(*recorded) : std::nullopt;
  if (!launcher) (void)settings.removeObject(kLauncherSettingsKey);
  return launcher;
}

ErrorOr<std::string> validBundleLauncher(std::string_view path, FileSystem& files,
                                         Bundles& bundles) {
  ErrorOr<std::string> canonical = canonicalLauncherPath(path, files);
  if (!canonical) return canonical.error();
  const std::string& launcher = canonical.value();

  // bundle/Contents/MacOS/name: the bundle lies three components up, whatever they are called.
  std::string bundleDirectory = launcher;
  for (int i = 0; i < 3; ++i) bundleDirectory = deletingLastPathComponent(bundleDirectory);

  const std::optional<BundleInfo> bundle = bundles.open(bundleDirectory);
  if (!bundle) return launcherRejection("no application bundle at " + bundleDirectory);
  if (bundle->identifier != kHostBundleIdentifier) {
    return launcherRejection("the bundle's identifier is " +
                             bundle->identifier.value_or("missing") + ", not " +
                             kHostBundleIdentifier);
  }

  const std::optional<std::string>& executable = bundle->executablePath;
  if (!executable || executable->empty() || executable->front() != '/') {
    return launcherRejection("the bundle names no main executable");
  }
  const std::string resolved = files.resolveSymlinks(*executable);
  if (resolved != launcher) {
    return launcherRejection("the bundle's main executable is " + resolved);
  }

  if (!files.isExecutableFile(launcher)) return launcherRejection("not an executable file");
  return launcher;
}

}  // namespace quorvel
