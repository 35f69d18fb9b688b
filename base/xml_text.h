// Text inside XML (and the XML-like markup of desktop notifications).
#ifndef QUORVEL_BASE_XML_TEXT_H_
#define QUORVEL_BASE_XML_TEXT_H_

#include <string>
#include <string_view>

namespace quorvel {

// Whether an XML 1.0 document carries the text unchanged: valid UTF-8 without the characters
// that XML cannot hold (controls other than tab, line feed and carriage return; U+FFFE, U+FFFF)
// and without a carriage return, which an XML reader turns into a line feed.
bool isXmlText(std::string_view text);

enum class XmlQuotes { kKeep, kEscape };

// Appends `text` with &, < and > written as entities (and " and ' as well with
// XmlQuotes::kEscape); every other byte is copied as it is.
void appendXmlEscaped(std::string& out, std::string_view text, XmlQuotes quotes = XmlQuotes::kKeep);

}  // namespace quorvel

#endif  // QUORVEL_BASE_XML_TEXT_H_
