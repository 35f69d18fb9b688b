// UTF-8 text: one decoder of code points, and the checks built on it.
#ifndef QUORVEL_BASE_UTF8_H_
#define QUORVEL_BASE_UTF8_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quorvel {

struct Utf8CodePoint {
  char32_t value = 0;
  std::size_t length = 0;  // bytes; 0 when the bytes at the position are no valid sequence
};

// The code point whose UTF-8 sequence starts at text[at]. Valid means the shortest form, no
// surrogate and nothing above U+10FFFF. REQUIRES: at < text.size().
Utf8CodePoint decodeUtf8(std::string_view text, std::size_t at);

// Whether the whole text is valid UTF-8.
bool isValidUtf8(std::string_view text);

// Whether an XML 1.0 document carries the text unchanged: valid UTF-8 without the characters
// that XML cannot hold (controls other than tab, line feed and carriage return; U+FFFE, U+FFFF)
// and without a carriage return, which an XML reader turns into a line feed.
bool isXmlText(std::string_view text);

}  // namespace quorvel

#endif  // QUORVEL_BASE_UTF8_H_
