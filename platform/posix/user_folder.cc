#include "platform/posix/user_folder.h"

#include "base/paths.h"

namespace quorvel {

ErrorOr<std::string> userBaseFolder(std::string_view path, std::string_view source,
                                    FileSystem& files) {
  if (path.empty() || path.front() != '/') {
    return Error{kUserFolderErrorDomain, 1,
                 std::string(source) + " (\"" + std::string(path) +
                     "\") is not an absolute path: the agent keeps no files there"};
  }
  if (files.resolveSymlinks(absolutePath("/", path)) == "/") {
    return Error{kUserFolderErrorDomain, 2,
                 std::string(source) + " (" + std::string(path) +
                     ") is the root folder: the agent keeps no files there"};
  }
  return std::string(path);
}

}  // namespace quorvel
