// The rule every platform's policy of user folders shares for the folders in which the agent
// makes its own files (settings, state, run lock, background refresh job).
#ifndef QUORVEL_PLATFORM_POSIX_USER_FOLDER_H_
#define QUORVEL_PLATFORM_POSIX_USER_FOLDER_H_

#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/host_services.h"

namespace quorvel {

// Domain of the errors that say why a folder is refused.
inline constexpr const char* kUserFolderErrorDomain = "quorvel.folders";

// `path`, a base folder of the user's (the home folder, an XDG base folder), as given, when the
// agent may make files below it; an error naming `source` (such as "the home folder" or
// "XDG_STATE_HOME") and why otherwise: the path is not absolute, or it resolves (links followed,
// "." and ".." removed) to the root folder, where the agent's files would land among the
// system's own ("HOME=/." would put them in /.config).
ErrorOr<std::string> userBaseFolder(std::string_view path, std::string_view source,
                                    FileSystem& files);

}  // namespace quorvel

#endif  // QUORVEL_PLATFORM_POSIX_USER_FOLDER_H_
