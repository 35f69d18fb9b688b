/*
 * isXmlText decodes the text as UTF-8 and filters each code point. appendXmlEscaped copies byte by
 * byte, replacing markup characters with entities.
 */
#include "base/xml_text.h"

#include "base/utf8.h"

namespace quorvel {

bool isXmlText(std::string_view text) {
  return eachUtf8CodePoint(text, [](char32_t c) {
    // Below 0x20 only tab and line feed pass, so a carriage return fails.
    return (c >= 0x20 || c == '\t' || c == '\n') && c != 0xFFFE && c != 0xFFFF;
  });
}

void appendXmlEscaped(std::string& out, std::string_view text, XmlQuotes quotes) {
  const bool escapeQuotes = quotes == XmlQuotes::kEscape;
  for (char c : text) {
    if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else if (c == '"' && escapeQuotes) {
      out += "&quot;";
    } else if (c == '\'' && escapeQuotes) {
      out += "&apos;";
    } else {
      out += c;
    }
  }
}

}  // namespace quorvel
