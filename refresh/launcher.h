// Checking that a path names the host application's executable before the background refresh job
// starts it: the steps every platform's rule shares, and the launcher recorded in the settings.
// Each platform's form of the job adds its own rule (platform/linux, platform/launchd).
#ifndef QUORVEL_REFRESH_LAUNCHER_H_
#define QUORVEL_REFRESH_LAUNCHER_H_

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/background_refresh.h"
#include "platform/host_services.h"

namespace quorvel {

// Settings key of the launcher path as the host passed it.
inline constexpr const char* kLauncherSettingsKey = "launcher";

// Domain of the errors that say why a path is no valid launcher.
inline constexpr const char* kLauncherErrorDomain = "quorvel.launcher";

// An Error in kLauncherErrorDomain with `why` as its description.
Error launcherRejection(std::string why);

// The first checks of every launcher rule: `path` is not empty and XML can carry it unchanged
// (isXmlText; it is recorded in the settings file), both without file-system access; then the
// path made absolute (FileSystem::absolutePath: a relative path needs the working folder) and
// resolved.
ErrorOr<std::string> canonicalLauncherPath(std::string_view path, FileSystem& files);

// The launcher recorded under kLauncherSettingsKey as `refresh` validates it; when none is
// recorded or it is no longer valid, the key is removed and the result is none.
std::optional<std::string> recordedLauncher(BackgroundRefresh& refresh, SettingsStore& settings);

}  // namespace quorvel

#endif  // QUORVEL_REFRESH_LAUNCHER_H_
