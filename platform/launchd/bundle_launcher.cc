#include "platform/launchd/bundle_launcher.h"

#include "base/paths.h"
#include "refresh/launcher.h"

namespace quorvel {

namespace {

constexpr const char* kTranslocated =
    "the application runs from a temporary copy that macOS made because it was opened where it "
    "was downloaded (App Translocation), which goes away when it quits; move it to the "
    "Applications folder with Finder and open it from there";

}  // namespace

bool isTranslocatedPath(std::string_view path) {
  return path.find("/AppTranslocation/") != std::string_view::npos;
}

ErrorOr<std::string> validBundleLauncher(std::string_view path, FileSystem& files,
                                         Bundles& bundles) {
  // Before anything is resolved: the copy may be gone by the time it would be.
  if (isTranslocatedPath(path)) return launcherRejection(kTranslocated);
  ErrorOr<std::string> canonical = canonicalLauncherPath(path, files);
  if (!canonical) return canonical.error();
  const std::string& launcher = canonical.value();
  if (isTranslocatedPath(launcher)) return launcherRejection(kTranslocated);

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
