#include "base/utf8.h"

#include <cstring>

namespace quorvel {

namespace {

// Calls `visit(codePoint)` for each code point; false at the first invalid sequence or when
// `visit` returns false.
template <typename Visit>
bool eachCodePoint(std::string_view text, Visit visit) {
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

}  // namespace

Utf8CodePoint decodeUtf8(std::string_view text, std::size_t at) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return {lead, 1};
  std::size_t length;
  char32_t smallest;
  char32_t value;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, smallest = 0x80, value = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, smallest = 0x800, value = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, smallest = 0x10000, value = lead & 0x07;
  } else {
    return {};
  }
  if (text.size() - at < length) return {};
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(at + k) & 0xC0) != 0x80) return {};
    value = (value << 6) | (byte(at + k) & 0x3F);
  }
  if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return {};
  return {value, length};
}

bool isValidUtf8(std::string_view text) {
  return eachCodePoint(text, [](char32_t) { return true; });
}

bool isXmlText(std::string_view text) {
  return eachCodePoint(text, [](char32_t c) {
    return (c >= 0x20 || c == '\t' || c == '\n') && c != 0xFFFE && c != 0xFFFF;
  });
}

}  // namespace quorvel
