// Path text operations. Pure functions on strings; no file-system access.
#ifndef QUORVEL_BASE_PATHS_H_
#define QUORVEL_BASE_PATHS_H_

#include <string>
#include <string_view>

namespace quorvel {

// A file path made absolute against `currentDirectory` when it is relative. Repeated and
// trailing slashes are dropped ("/" stays "/"); "." and ".." are kept for the resolver.
std::string absolutePath(std::string_view currentDirectory, std::string_view path);

// The path without its last component: "/a/b/c" gives "/a/b", "/a" gives "/", "/" stays "/".
std::string deletingLastPathComponent(std::string_view path);

// "dir" + "/" + "name", with exactly one slash between them.
std::string appendingPathComponent(std::string_view directory, std::string_view name);

}  // namespace quorvel

#endif  // QUORVEL_BASE_PATHS_H_
