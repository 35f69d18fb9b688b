#include "base/utf8.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace quorvel {
namespace {

// Every length of sequence at both ends of its range, and each way a sequence can be invalid:
// a lead byte that starts none, a missing or wrong continuation byte, an overlong form, a
// surrogate, a code point beyond U+10FFFF.
TEST(Utf8Test, DecodeUtf8) {
  struct Case {
    std::string text;
    std::size_t at;
    char32_t value;      // when valid
    std::size_t length;  // 0: invalid
  } cases[] = {
      // Valid, one to four bytes.
      {std::string(1, '\0'), 0, 0, 1},
      {"A", 0, U'A', 1},
      {"\x7F", 0, 0x7F, 1},
      {"\xC2\x80", 0, 0x80, 2},
      {"\xC3\xA9", 0, 0xE9, 2},
      {"\xDF\xBF", 0, 0x7FF, 2},
      {"\xE0\xA0\x80", 0, 0x800, 3},
      {"\xED\x9F\xBF", 0, 0xD7FF, 3},  // below the surrogates
      {"\xEE\x80\x80", 0, 0xE000, 3},  // above them
      {"\xEF\xBF\xBF", 0, 0xFFFF, 3},
      {"\xF0\x90\x80\x80", 0, 0x10000, 4},
      {"\xF0\x9F\x98\x80", 0, 0x1F600, 4},
      {"\xF4\x8F\xBF\xBF", 0, 0x10FFFF, 4},
      // Decoded where it starts, with bytes before and after it.
      {"x\xC3\xA9y", 1, 0xE9, 2},
      {"ab\xF0\x9F\x98\x80", 2, 0x1F600, 4},
      {"\xC3\xA9z", 2, U'z', 1},
      // Overlong forms.
      {"\xC0\x80", 0, 0, 0},
      {"\xC1\xBF", 0, 0, 0},
      {"\xE0\x80\x80", 0, 0, 0},
      {"\xE0\x9F\xBF", 0, 0, 0},
      {"\xF0\x80\x80\x80", 0, 0, 0},
      {"\xF0\x8F\xBF\xBF", 0, 0, 0},
      // Surrogates.
      {"\xED\xA0\x80", 0, 0, 0},
      {"\xED\xAF\xBF", 0, 0, 0},
      {"\xED\xB0\x80", 0, 0, 0},
      {"\xED\xBF\xBF", 0, 0, 0},
      // Beyond U+10FFFF, and lead bytes of the old five- and six-byte forms.
      {"\xF4\x90\x80\x80", 0, 0, 0},
      {"\xF7\xBF\xBF\xBF", 0, 0, 0},
      {"\xF8\x88\x80\x80\x80", 0, 0, 0},
      {"\xFC\x84\x80\x80\x80\x80", 0, 0, 0},
      {"\xFE", 0, 0, 0},
      {"\xFF", 0, 0, 0},
      // A continuation byte where a sequence should start.
      {"\x80", 0, 0, 0},
      {"\xBF", 0, 0, 0},
      {"\xC3\xA9", 1, 0, 0},
      // Cut short by the end of the text.
      {"\xC3", 0, 0, 0},
      {"\xE2\x82", 0, 0, 0},
      {"\xF0\x9F\x98", 0, 0, 0},
      {"ab\xF0\x9F\x98", 2, 0, 0},
      // A byte that is no continuation inside the sequence.
      {"\xC3\x41", 0, 0, 0},
      {"\xC3\xC3\xA9", 0, 0, 0},
      {"\xE2\x28\xA1", 0, 0, 0},
      {"\xE2\x82\x28", 0, 0, 0},
      {"\xF0\x9F\x98\x41", 0, 0, 0},
      {"\xF0\x28\x98\x80", 0, 0, 0},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Utf8CodePoint point = decodeUtf8(cases[i].text, cases[i].at);
    EXPECT_EQ(point.length, cases[i].length) << "case " << i;
    if (cases[i].length != 0) {
      EXPECT_EQ(static_cast<std::uint32_t>(point.value), static_cast<std::uint32_t>(cases[i].value))
          << "case " << i;
    }
  }
}

// Long runs of ASCII are checked eight bytes at a time: an invalid sequence is found at every
// position relative to such a run, and a valid one that straddles its end is whole.
TEST(Utf8Test, IsValidUtf8) {
  const std::string ascii16 = "abcdefghijklmnop";
  struct Case {
    std::string text;
    bool valid;
  } cases[] = {
      {"", true},
      {std::string("nul\0inside", 10), true},
      {ascii16, true},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", true},
      {"abcdefg\xC3\xA9", true},  // the sequence begins at the eighth byte
      {"abcdefgh\xC3\xA9" + ascii16, true},
      {ascii16 + "\xF4\x8F\xBF\xBF", true},
      {"\xC3", false},
      {"abcdefg\xC3", false},
      {"abcdefgh\xC3", false},
      {ascii16 + "\x80", false},
      {ascii16 + "\xC3\xA9" + "\xED\xA0\x80", false},
      {"\xED\xA0\x80" + ascii16, false},
      {"abc\xC0\xAF" + ascii16, false},
      {ascii16 + "\xF4\x90\x80\x80" + ascii16, false},
      {"abcdefgh\xFF"
       "abcdefgh",
       false},
      {"\xF0\x9F\x98" + ascii16, false},  // cut short by the ASCII after it
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(isValidUtf8(cases[i].text), cases[i].valid) << "case " << i;
  }
}

}  // namespace
}  // namespace quorvel
