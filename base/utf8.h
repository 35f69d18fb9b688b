// UTF-8 text: one decoder of code points, and the checks built on it.
#ifndef QUORVEL_BASE_UTF8_H_
#define QUORVEL_BASE_UTF8_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace quorvel {

struct Utf8CodePoint {
  char32_t value = 0;
  std::size_t length = 0;  // bytes; 0 when the bytes at the position are no valid sequence
};

// The code point whose UTF-8 sequence starts at text[at]. Valid means the shortest form, no
// surrogate and nothing above U+10FFFF. REQUIRES: at < text.size().
Utf8CodePoint decodeUtf8(std::string_view text, std::size_t at);

// Calls `visit(codePoint)` for each code point of `text`, in order; false at the first invalid
// sequence or when `visit` returns false, else true.
template <typename Visit>
bool eachUtf8CodePoint(std::string_view text, Visit visit) {
  std::size_t i = 0;
  while (i < text.size()) {
    // ASCII eight bytes at a time: most text is ASCII.
    if (i + 8 <= text.size()) {
      std::uint64_t word;
      std::memcpy(&word, text.data() + i, 8);
      if ((word & 0x8080808080808080u) == 0) {
        for (std::size_t k = 0; k < 8; ++k) {
          if (!visit(static_cast<char32_t>(text[i + k]))) return false;
        }
        i += 8;
        continue;
      }
    }
    const Utf8CodePoint point = decodeUtf8(text, i);
    if (point.length == 0 || !visit(point.value)) return false;
    i += point.length;
  }
  return true;
}

// Whether the whole text is valid UTF-8.
bool isValidUtf8(std::string_view text);

}  // namespace quorvel

#endif  // QUORVEL_BASE_UTF8_H_
