/*
 * Checks urlFromString against a table. Text that is already a URL comes back unchanged.
 * Characters outside the allowed set are percent-encoded one UTF-8 byte at a time with upper-case
 * hex. A "%" that starts no two-hex-digit escape, or a second "#", is encoded itself. Text with no
 * valid scheme, with a NUL byte, or with invalid UTF-8 gives no URL.
 */
#include "base/url.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quorvel {
namespace {

TEST(UrlTest, UrlFromString) {
  struct Case {
    std::string text;
    // A null pointer, rather than any string, marks the rows whose result must be std::nullopt.
    const char* url;  // nullptr: no URL
  } cases[] = {
      // Already URLs: unchanged.
      {"com.tamberlo.quorvel://notification/12/2024/invoice/345/r-1",
       "com.tamberlo.quorvel://notification/12/2024/invoice/345/r-1"},
      {"com.tamberlo.quorvel://notification/-3/0/a/-9223372036854775808/x",
       "com.tamberlo.quorvel://notification/-3/0/a/-9223372036854775808/x"},
      {"https://example.com/a?b=c#frag", "https://example.com/a?b=c#frag"},
      {"scheme:%41%2f!$&'()*+,;=[]@~", "scheme:%41%2f!$&'()*+,;=[]@~"},
      // Encoded byte by byte in UTF-8, upper-case hex.
      {"com.tamberlo.quorvel://notification/1/2/in voice/3/x",
       "com.tamberlo.quorvel://notification/1/2/in%20voice/3/x"},
      {"a:ann\xC3\xA9"
       "e-cl\xC3\xB4ture",
       "a:ann%C3%A9e-cl%C3%B4ture"},
      {"a:\xF0\x9F\x98\x80", "a:%F0%9F%98%80"},
      {"a:<b>\"q\"{|}\\^`", "a:%3Cb%3E%22q%22%7B%7C%7D%5C%5E%60"},
      {"a:tab\there\x7F", "a:tab%09here%7F"},
      // A "%" that starts no escape, and a second "#".
      {"a:50%", "a:50%25"},
      {"a:%4", "a:%254"},
      {"a:%4g", "a:%254g"},
      {"a:%g4", "a:%25g4"},
      {"a:%A%41", "a:%25A%41"},
      {"a:%f\xC3\xA9", "a:%25f%C3%A9"},
      {"a:%zz%41", "a:%25zz%41"},
      {"a:b#c#d", "a:b#c%23d"},
      // No URL.
      {"no-scheme", nullptr},
      {":empty", nullptr},
      {"1abc:x", nullptr},
      {"sch eme:x", nullptr},
      {std::string("a:b\0c", 5), nullptr},
      {"a:\xC3", nullptr},
      {"a:\xED\xA0\x80", nullptr},  // a surrogate
  };
  // The row index goes into every failure message, so a failing row can be found in the table.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::optional<std::string> url = urlFromString(cases[i].text);
    if (cases[i].url == nullptr) {
      EXPECT_EQ(url, std::nullopt) << "case " << i;
    } else {
      // Comparing two optionals means a nullopt result shows up as a mismatch instead of being
      // dereferenced.
      EXPECT_EQ(url, std::optional<std::string>(cases[i].url)) << "case " << i;
    }
  }
}

}  // namespace
}  // namespace quorvel
