#include "base/xml_text.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvel {
namespace {

// XML 1.0 carries tab, line feed and every character from U+0020 on, except U+FFFE and U+FFFF;
// a carriage return would come back as a line feed. Each refused character is tried alone,
// inside a run of ASCII and after a multi-byte sequence.
TEST(XmlTextTest, IsXmlText) {
  struct Case {
    std::string text;
    bool xml;
  } cases[] = {
      {"", true},
      {"tab\there, line\nfeed", true},
      {" ~\x7F", true},            // space, tilde, DEL
      {"\xC2\x80\xC2\x85", true},  // C1 controls are characters of XML 1.0
      {"\xED\x9F\xBF\xEE\x80\x80", true},
      {"\xEF\xBF\xBD", true},  // U+FFFD
      {"\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", true},
      {"/Applications/Quorvel Notifications.app", true},
      {std::string(1, '\0'), false},
      {"\x01", false},
      {"\x08", false},
      {"\x0B", false},
      {"\x0C", false},
      {"\x1F", false},
      {"\r", false},
      {"line\r\nend", false},
      {"abcdefg\x01", false},        // at the end of an eight-byte run
      {"\rbcdefghijklmnop", false},  // at its start
      {"abcdefghijklmno\x1B", false},
      {"\xC3\xA9\x1F", false},
      {"\xEF\xBF\xBE", false},  // U+FFFE
      {"\xEF\xBF\xBF", false},  // U+FFFF
      {"abcdefgh\xEF\xBF\xBF", false},
      {"abc\xED\xA0\x80", false},  // not UTF-8
      {"abcdefgh\xC3", false},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(isXmlText(cases[i].text), cases[i].xml) << "case " << i;
  }
}

}  // namespace
}  // namespace quorvel
