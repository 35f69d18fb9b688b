#include "refresh/launcher.h"

#include "base/xml_text.h"

namespace quorvel {

Error launcherRejection(std::string why) { return Error{kLauncherErrorDomain, 1, std::move(why)}; }

ErrorOr<std::string> canonicalLauncherPath(std::string_view path, FileSystem& files) {
  if (path.empty()) return launcherRejection("the path is empty");
  // The path is recorded in the settings file and written into the job, and the settings file is
  // XML: one that XML does not carry unchanged could not be recorded or would start something else.
  if (!isXmlText(path)) {
    return launcherRejection("the path holds characters that a property list cannot carry");
  }
  // A relative path without a working folder names nothing.
  const ErrorOr<std::string> absolute = files.absolutePath(std::string(path));
  if (!absolute) return launcherRejection(absolute.error().description);
  return files.resolveSymlinks(absolute.value());
}

std::optional<std::string> recordedLauncher(BackgroundRefresh& refresh, SettingsStore& settings) {
  const std::optional<std::string> recorded = settings.stringForKey(kLauncherSettingsKey);
  std::optional<std::string> launcher = recorded ? refresh.validLauncher(*recorded) : std::nullopt;
  // Also when none was read: a value of another type under the key goes too.
  if (!launcher) (void)settings.removeObject(kLauncherSettingsKey);
  return launcher;
}

}  // namespace quorvel
