// Checking that a path names the host application's executable as its desktop entry starts it,
// the rule on Linux, where applications come as desktop entries rather than bundles.
#ifndef QUORVEL_PLATFORM_LINUX_DESKTOP_ENTRY_LAUNCHER_H_
#define QUORVEL_PLATFORM_LINUX_DESKTOP_ENTRY_LAUNCHER_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/host_services.h"

namespace quorvel {

// The host application's desktop entry (its desktop file id).
inline constexpr const char* kHostDesktopEntryName = "com.tamberlo.quorvel.desktop";
// Largest desktop entry read; real ones are a few kilobytes.
inline constexpr std::uintmax_t kMaxDesktopEntryBytes = std::uintmax_t{1} << 20;

// The program a desktop entry starts: the first word of the Exec key of its "Desktop Entry"
// group, after the key file's escapes and the Exec quoting are undone and "%%" is read as "%".
// An error when the bytes are no key file, the entry's Type is not Application, it is Hidden
// (the user deleted it), it has no Exec key, the Exec value cannot be split into words, or the
// program word holds a field code other than "%%"; a launcherCheckFailure (refresh/launcher.h)
// when GLib cannot be loaded, so that no entry can be read.
ErrorOr<std::string> desktopEntryProgram(std::string_view bytes);

// The canonical launcher path (absolute, links resolved), or an error that says which check
// failed. In this order, the first failure ending the check:
//  1. `path` is not empty and XML can carry it (no file-system access; canonicalLauncherPath);
//  2. made absolute against the working folder and resolved, a systemd unit can carry it
//     (systemdExecProgram);
//  3. the first kHostDesktopEntryName found in `applicationFolders` (in order; a folder without
//     one is passed over, one that is no regular file or is larger than kMaxDesktopEntryBytes
//     ends the check) starts, by desktopEntryProgram, a program that resolves to the same path:
//     an absolute path as it is, a bare name as found in `programFolders` (findProgram);
//  4. the file is one the current user may execute.
// An entry that cannot be read for another reason (no permission, an I/O error), or GLib that
// cannot be loaded, ends the check with a launcherCheckFailure: the path is neither accepted nor
// rejected.
// Changes nothing; safe from any thread when `files` is.
ErrorOr<std::string> validDesktopEntryLauncher(std::string_view path, FileSystem& files,
                                               const std::vector<std::string>& applicationFolders,
                                               const std::vector<std::string>& programFolders);

}  // namespace quorvel

#endif  // QUORVEL_PLATFORM_LINUX_DESKTOP_ENTRY_LAUNCHER_H_
