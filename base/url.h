// URLs made from text.
#ifndef QUORVEL_BASE_URL_H_
#define QUORVEL_BASE_URL_H_

#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

// `text` as an absolute URL, made the way the platform's URL creation makes one from a string:
// every byte outside the characters that RFC 3986 allows in a URL is written as a percent escape
// of its UTF-8 byte ("é" becomes "%C3%A9", a space "%20"), as is a "%" that is not followed by two
// hex digits and every "#" after the first (a fragment holds no "#"). Text that already is such a
// URL comes back unchanged. None when the text cannot become a URL: it has no scheme (a letter,
// then letters, digits, "+", "-" or ".", then ":"), holds a NUL character or is not valid UTF-8.
std::optional<std::string> urlFromString(std::string_view text);

}  // namespace quorvel

#endif  // QUORVEL_BASE_URL_H_
