// The rule for the host's executable that the launchd job follows: the main executable of the
// host's application bundle, as applications come on macOS.
#ifndef QUORVEL_PLATFORM_LAUNCHD_BUNDLE_LAUNCHER_H_
#define QUORVEL_PLATFORM_LAUNCHD_BUNDLE_LAUNCHER_H_

#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/host_services.h"
#include "platform/launchd/bundles.h"

namespace quorvel {

// The bundle identifier of the host application.
inline constexpr const char* kHostBundleIdentifier = "com.tamberlo.quorvel";

// Whether `path` lies inside a copy that App Translocation made: macOS runs an application that
// was downloaded and opened where it lies (not moved, with Finder, to another folder) from a
// read-only copy at a random path under a folder named "AppTranslocation", which goes away when
// it quits or the Mac restarts.
bool isTranslocatedPath(std::string_view path);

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
// A path inside a temporary App Translocation copy (isTranslocatedPath), before or after it is
// resolved, is rejected too: the copy goes away, and a job would then start nothing.
// Changes nothing; safe from any thread when `files` and `bundles` are.
ErrorOr<std::string> validBundleLauncher(std::string_view path, FileSystem& files,
                                         Bundles& bundles);

}  // namespace quorvel

#endif  // QUORVEL_PLATFORM_LAUNCHD_BUNDLE_LAUNCHER_H_
