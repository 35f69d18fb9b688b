#include "refresh/launcher.h"

#include "base/paths.h"

namespace quorvel {

std::optional<std::string> validBundleLauncher(std::string_view path, FileSystem& files,
                                               Bundles& bundles) {
  if (path.empty() || path.find('\0') != std::string_view::npos) return std::nullopt;

  const std::string absolute =
      path.front() == '/' ? absolutePath("/", path) : absolutePath(files.currentDirectory(), path);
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
