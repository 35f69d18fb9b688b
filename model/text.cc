#include "model/text.h"

#include <utf8proc.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace quorvel {

bool isNfcWithoutNormalizing(std::string_view text) {
  // ASCII eight bytes at a time: this check runs on every id of every list.
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    if ((word & 0x8080808080808080u) != 0) break;
  }
  // Lead bytes of U+0300 and above are 0xCC and higher; continuation bytes are 0x80-0xBF.
  return std::all_of(text.begin() + static_cast<std::ptrdiff_t>(i), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0xCC; });
}

std::string toNfc(std::string_view text) {
  if (isNfcWithoutNormalizing(text)) return std::string(text);
  utf8proc_uint8_t* mapped = nullptr;
  utf8proc_ssize_t length =
      utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                   static_cast<utf8proc_ssize_t>(text.size()), &mapped,
                   static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
  if (length < 0) return std::string(text);
  std::string result(reinterpret_cast<const char*>(mapped), static_cast<std::size_t>(length));
  std::free(mapped);
  return result;
}

bool textEqual(std::string_view a, std::string_view b) {
  if (a == b) return true;
  if (isNfcWithoutNormalizing(a) && isNfcWithoutNormalizing(b)) return false;
  return toNfc(a) == toNfc(b);
}

std::strong_ordering textOrder(std::string_view a, std::string_view b) {
  // UTF-8 byte order is scalar-value order.
  if (a == b) return std::strong_ordering::equal;
  // compare() rather than <=>, which the C++ library of older macOS releases lacks for strings.
  if (isNfcWithoutNormalizing(a) && isNfcWithoutNormalizing(b)) return a.compare(b) <=> 0;
  return toNfc(a).compare(toNfc(b)) <=> 0;
}

std::string_view NfcKeys::key(std::string_view text) {
  if (isNfcWithoutNormalizing(text)) return text;
  std::string nfc = toNfc(text);
  if (nfc == text) return text;
  return normalized_.emplace_back(std::move(nfc));
}

}  // namespace quorvel
