#include "platform/launchd/library_folders.h"

#include "base/paths.h"
#include "platform/posix/user_folder.h"

namespace quorvel {

LibraryFolders libraryFolders(std::string_view home, std::string_view agentIdentifier,
                              FileSystem& files) {
  const ErrorOr<std::string> base = userBaseFolder(home, "the home folder", files);
  if (!base) return LibraryFolders{base.error(), base.error()};
  const std::string library = appendingPathComponent(base.value(), "Library");
  return LibraryFolders{
      appendingPathComponent(library, "LaunchAgents"),
      appendingPathComponent(
          library, "Application Support/" + std::string(agentIdentifier) + "/agent.lock")};
}

}  // namespace quorvel
