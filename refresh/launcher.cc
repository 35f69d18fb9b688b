#include "refresh/launcher.h"

#include "base/paths.h"
#include "base/utf8.h"

namespace quorvel {

std::optional<std::string> validBundleLauncher(std::string_view path, FileSystem& files,
                                               Bundles& bundles) {
  // The path is recorded in the settings file and written into the job file, both XML: one that
  // XML does not carry unchanged could not be recorded or would start something else.
  if (path.empty() || !isXmlText(path)) return std::nullopt;

  std::string absolute;
  if (path.front() == '/') {
    absolute = absolutePath("/", path);
  } else {
    // A relative path without a working folder names nothing.
    ErrorOr<std::string> workingFolder = files.currentDirectory();
    if (!workingFolder) return std::nullopt;
    absolute = absolutePath(workingFolder.value(), path);
  }
  const std::string launcher = files.resolveSymlinks(absolute);

  // bundle/Contents/MacOS/name: the bundle lies three components up, whatever they are called.
  std::string bundleDirectory = launcher;
  for (int i = 0; i < 3; ++i) bundleDirectory = deletingLastPathComponent(bundleDirectory);

  const std::optional<BundleInfo> bundle = bundles.open(bundleDirectory);
  if (!bundle) return std::nullopt;
  if (bundle->identifier != kHostBundleIdentifier) return std::nullopt;

  const std::optional<std::string>& executable = bundle->executablePath;
  if (!executable || executable->empty() || executable->front() != '/') return std::nullopt;
  if (files.resolveSymlinks(*executable) != launcher) return std::nullopt;

  if (!files.isExecutableFile(launcher)) return std::nullopt;
  return launcher;
}

}  // namespace quorvel
