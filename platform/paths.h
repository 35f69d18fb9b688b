// Path and URL text operations. Pure functions on strings; no file-system access.
#ifndef QUORVEL_PLATFORM_PATHS_H_
#define QUORVEL_PLATFORM_PATHS_H_

#include <optional>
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

// `text` as an absolute URL, made the way the platform's URL creation makes one from a string:
// every byte outside the characters that RFC 3986 allows in a URL is written as a percent escape
// of its UTF-8 byte ("é" becomes "%C3%A9", a space "%20"), as is a "%" that is not followed by two
// hex digits and every "#" after the first (a fragment holds no "#"). Text that already is such a
// URL comes back unchanged. None when the text cannot become a URL: it has no scheme (a letter,
// then letters, digits, "+", "-" or ".", then ":"), holds a NUL character or is not valid UTF-8.
std::optional<std::string> urlFromString(std::string_view text);

}  // namespace quorvel

#endif  // QUORVEL_PLATFORM_PATHS_H_
