// Where the Linux form of the background refresh job looks, from the environment's values: the
// XDG base folders (the user's systemd units, the applications folders of desktop entries) and
// the program search path. Plain text rules; the caller reads the environment.
#ifndef QUORVEL_PLATFORM_LINUX_LINUX_FOLDERS_H_
#define QUORVEL_PLATFORM_LINUX_LINUX_FOLDERS_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host_services.h"

namespace quorvel {

// In each function a value may be null. As the XDG Base Directory rules say, a value that is
// unset, empty or relative counts as unset, and so do relative entries of a list.

// The user's systemd unit folder: $XDG_CONFIG_HOME/systemd/user, else <home>/.config/systemd/user;
// empty when neither is absolute.
std::string systemdUserUnitFolder(const char* configHome, std::string_view home);

// The applications folders in which desktop entries are looked up, the most important first:
// "applications" in $XDG_DATA_HOME (else <home>/.local/share, left out when the home is not
// absolute), then in each folder of $XDG_DATA_DIRS (else /usr/local/share and /usr/share).
std::vector<std::string> xdgApplicationFolders(const char* dataHome, const char* dataDirs,
                                               std::string_view home);

// The absolute folders of $PATH, in order; /bin and /usr/bin when it is unset, as the C library
// searches then. Relative and empty entries (the working folder) are left out, so that where the
// agent runs never chooses a program.
std::vector<std::string> programSearchFolders(const char* path);

// The first `folder/name` that is an executable file, or none. REQUIRES: `name` holds no "/".
std::optional<std::string> findProgram(std::string_view name,
                                       const std::vector<std::string>& folders, FileSystem& files);

}  // namespace quorvel

#endif  // QUORVEL_PLATFORM_LINUX_LINUX_FOLDERS_H_
