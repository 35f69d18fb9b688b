/*
 * Decodes one UTF-8 sequence at a time. isValidUtf8 runs the shared eachUtf8CodePoint loop with a
 * visitor that accepts every code point, so only a decoding failure makes it false.
 */
#include "base/utf8.h"

namespace quorvel {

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
  // No underflow is possible given the at < size precondition; a sequence cut off by the end of
  // the text fails here.
  if (text.size() - at < length) return {};
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(at + k) & 0xC0) != 0x80) return {};
    value = (value << 6) | (byte(at + k) & 0x3F);
  }
  // Overlong forms fail the smallest test: C0 80 decodes to 0, which is below 0x80.
  if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return {};
  return {value, length};
}

bool isValidUtf8(std::string_view text) {
  return eachUtf8CodePoint(text, [](char32_t) { return true; });
}

}  // namespace quorvel
