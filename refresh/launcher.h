// Checking that a path names the host application's executable before the background refresh job
// starts it: the steps every platform's rule shares, and the launcher recorded in the settings.
// Each platform's form of the job adds its own rule (platform/linux, platform/launchd).
#ifndef QUORVEL_REFRESH_LAUNCHER_H_
#define QUORVEL_REFRESH_LAUNCHER_H_

#include <cstdint>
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
// Its codes: the path was checked and is not the host's executable; or the check itself could not
// be made (a library it needs cannot be loaded, a file it reads cannot be read), so that the path
// is neither valid nor invalid.
inline constexpr std::int64_t kLauncherRejectedCode = 1;
inline constexpr std::int64_t kLauncherUncheckedCode = 2;

// An Error in kLauncherErrorDomain with `why` as its description: kLauncherRejectedCode, or
// kLauncherUncheckedCode.
Error launcherRejection(std::string why);
Error launcherCheckFailure(std::string why);
// Whether `error` says that the check could not be made.
bool launcherCheckFailed(const Error& error);

// The first checks of every launcher rule: `path` is not empty and XML can carry it unchanged
// (isXmlText; it is recorded in the settings file), both without file-system access; then the
// path made absolute (FileSystem::absolutePath: a relative path needs the working folder) and
// resolved.
ErrorOr<std::string> canonicalLauncherPath(std::string_view path, FileSystem& files);

// The launcher recorded under kLauncherSettingsKey as `refresh` validates it, or why there is
// none. When none is recorded or it was checked and is no longer valid, the key is removed; when
// the check could not be made (launcherCheckFailed), the key stays, so that a later run checks it
// again.
ErrorOr<std::string> recordedLauncher(BackgroundRefresh& refresh, SettingsStore& settings);

// The first step of every form's install: the recorded launcher when it is valid. Otherwise none:
// when none is recorded or it is no longer valid, the key is removed and `refresh` uninstalled;
// when it could not be checked, the launcher and the job stay as they are, and `logger` says so.
std::optional<std::string> launcherToInstall(BackgroundRefresh& refresh, SettingsStore& settings,
                                             Logger& logger);

}  // namespace quorvel

#endif  // QUORVEL_REFRESH_LAUNCHER_H_
