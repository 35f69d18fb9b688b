// Where the agent keeps its files on macOS, in the user's Library folder: one policy, computed
// once by the composition root.
#ifndef QUORVEL_PLATFORM_LAUNCHD_LIBRARY_FOLDERS_H_
#define QUORVEL_PLATFORM_LAUNCHD_LIBRARY_FOLDERS_H_

#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/host_services.h"

namespace quorvel {

// The folders of one user. Each is an error that says why when the home folder is refused
// (userBaseFolder: empty, relative, or the root folder, so that "/.", "/tmp/.." or a link to "/"
// never put a job in the system's own LaunchAgents folder): then nothing is read or written
// there. The settings are the system's user defaults, which need no folder.
struct LibraryFolders {
  // <home>/Library/LaunchAgents: the user's launchd jobs.
  ErrorOr<std::string> launchAgents;
  // <home>/Library/Application Support/<agentIdentifier>/agent.lock.
  ErrorOr<std::string> runLock;
};

// The folders for `home` and the agent's bundle identifier.
LibraryFolders libraryFolders(std::string_view home, std::string_view agentIdentifier,
                              FileSystem& files);

}  // namespace quorvel

#endif  // QUORVEL_PLATFORM_LAUNCHD_LIBRARY_FOLDERS_H_
