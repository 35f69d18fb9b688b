// Checking that a path names the host application's executable before the background refresh job
// starts it: the steps every platform's rule shares, and the rule of the launchd job (the main
// executable of the host's application bundle).
#ifndef QUORVEL_REFRESH_LAUNCHER_H_
#define QUORVEL_REFRESH_LAUNCHER_H_

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/host_services.h"
#include "refresh/background_refresh.h"

namespace quorvel {

// Domain of the errors that say why a path is no valid launcher.
inline constexpr const char* kLauncherErrorDomain = "quorvel.launcher";

// An Error in kLauncherErrorDomain with `why` as its description.
Error launcherRejection(std::string why);

// The first checks of every launcher rule: `path` is not empty and XML can carry it unchanged
// (isXmlText; it is recorded in the settings file), both without file-system access; then the
// path made absolute against the working folder (a relative path needs one) and resolved.
ErrorOr<std::string> canonicalLauncherPath(std::string_view path, FileSystem& files);

// The launcher recorded under kLauncherSettingsKey as `refresh` validates it; when none is
// recorded or it is no longer valid, the key is removed and the result is none.
std::optional<std::string> recordedLauncher(BackgroundRefresh& refresh, SettingsStore& settings);

// The canonical launcher path (absolute, links resolved), or an error whose description says
// which check failed ("the bundle's identifier is x, not com.tamberlo.quorvel").
//
// `path` (absolute, or relative to the working folder) is valid when, once made absolute and
// resolved, the folder three levels above it opens as a bundle whose identifier is exactly
// kHostBundleIdentifier, whose main executable resolves to the same path text, and the file is
// one the current user may execute. The checks run in that order and the first failing one ends
// the check, so later file-system and bundle calls are not made; an empty path makes none at all.
// A path that an XML file cannot carry unchanged (see isXmlText, which also refuses a NUL byte) is
// rejected too, also without file-system access: it is recorded in the settings file and written
// into the job file.
// Changes nothing; safe from any thread when `files` and `bundles` are.
ErrorOr<std::string> validBundleLauncher(std::string_view path, FileSystem& files,
                                         Bundles& bundles);

}  // namespace quorvel

#endif  // QUORVEL_REFRESH_LAUNCHER_H_
