/*
 * Turns text into an absolute URL string. It first checks the scheme, then refuses a NUL byte or
 * invalid UTF-8 using isValidUtf8. It then copies the scheme and colon unchanged and
 * percent-escapes the rest byte by byte.
 */
#include "base/url.h"

#include <cctype>

#include "base/utf8.h"

namespace quorvel {

namespace {

bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

}  // namespace

std::optional<std::string> urlFromString(std::string_view text) {
  auto colon = text.find(':');
  // A colon at position 0 means an empty scheme, which is refused just like a missing colon.
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  if (!std::isalpha(static_cast<unsigned char>(text[0]))) return std::nullopt;
  for (std::size_t i = 1; i < colon; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  // NUL needs its own check because the UTF-8 decoder accepts byte 0 as a one-byte code point.
  if (text.find('\0') != std::string_view::npos || !isValidUtf8(text)) return std::nullopt;

  // Unreserved and reserved characters; "%" only as the start of an escape.
  static constexpr std::string_view kAllowed =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
      "-._~:/?#[]@!$&'()*+,;=";
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string url(text.substr(0, colon + 1));
  url.reserve(text.size());
  bool inFragment = false;
  for (std::size_t i = colon + 1; i < text.size(); ++i) {
    const char c = text[i];
    bool keep = kAllowed.find(c) != std::string_view::npos;
    // A '%' is kept only when two hex digits follow it; otherwise it is escaped as byte 0x25
    // (kHex[2], kHex[5]), so "%zz" becomes "%25zz".
    if (c == '%') keep = i + 2 < text.size() && isHex(text[i + 1]) && isHex(text[i + 2]);
    // The first '#' starts the fragment and is kept, while each later one becomes "%23".
    if (c == '#') {
      keep = !inFragment;
      inFragment = true;
    }
    if (keep) {
      url.push_back(c);
    } else {
      // Casting to unsigned char keeps byte >> 4 within 0..15 for bytes of 0x80 and above.
      const auto byte = static_cast<unsigned char>(c);
      url.push_back('%');
      url.push_back(kHex[byte >> 4]);
      url.push_back(kHex[byte & 0xF]);
    }
  }
  return url;
}

}  // namespace quorvel
