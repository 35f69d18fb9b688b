// Path and URL text operations. Pure functions on strings; no file-system access.
#ifndef QUORVEL_PLATFORM_PATHS_H_
#define QUORVEL_PLATFORM_PATHS_H_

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

// Whether `text` parses as an absolute URL: a scheme (a letter, then letters, digits, "+", "-"
// or "."), a ":", and the rest made only of characters that RFC 3986 allows in a URL, with every
// "%" followed by two hex digits and at most one "#". Spaces and non-ASCII text do not parse.
bool parsesAsUrl(std::string_view text);

}  // namespace quorvel

#endif  // QUORVEL_PLATFORM_PATHS_H_
