#include "base/xml_text.h"

namespace quorvel {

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
