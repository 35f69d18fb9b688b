#include "refresh/launcher.h"

#include "base/xml_text.h"

namespace quorvel {

Error launcherRejection(std::string why) {
  return Error{kLauncherErrorDomain, kLauncherRejectedCode, std::move(why)};
}

Error launcherCheckFailure(std::string why) {
  return Error{kLauncherErrorDomain, kLauncherUncheckedCode, std::move(why)};
}

bool launcherCheckFailed(const Error& error) {
  return error.domain == kLauncherErrorDomain && error.code == kLauncherUncheckedCode;
}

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

ErrorOr<std::string> recordedLauncher(BackgroundRefresh& refresh, SettingsStore& settings) {
  const std::optional<std::string> recorded = settings.stringForKey(kLauncherSettingsKey);
  ErrorOr<std::string> launcher =
      recorded ? refresh.validLauncher(*recorded) : launcherRejection("none is recorded");
  // Also when none was read: a value of another type under the key goes too. A launcher that
  // could not be checked may still be the host's: it stays.
  if (!launcher && !launcherCheckFailed(launcher.error())) {
    (void)settings.removeObject(kLauncherSettingsKey);
  }
  return launcher;
}

std::optional<std::string> launcherToInstall(BackgroundRefresh& refresh, SettingsStore& settings,
                                             Logger& logger) {
  ErrorOr<std::string> launcher = recordedLauncher(refresh, settings);
  if (launcher) return std::move(launcher).value();
  if (launcherCheckFailed(launcher.error())) {
    logger.log(LogLevel::kInfo,
               "background refresh left as it is: the recorded launcher is checked again by the "
               "next run");
  } else {
    refresh.uninstall();
  }
  return std::nullopt;
}

}  // namespace quorvel
