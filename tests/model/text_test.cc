#include "model/text.h"

#include <gtest/gtest.h>

#include <compare>
#include <string>
#include <vector>

namespace quorvel {
namespace {

// "é" precomposed (U+00E9) and as "e" + combining acute accent (U+0301).
constexpr std::string_view kEAcute = "\xC3\xA9";
constexpr std::string_view kEPlusAcute = "e\xCC\x81";

TEST(TextTest, EqualityIsCanonicalEquivalence) {
  struct Case {
    std::string_view a;
    std::string_view b;
    bool equal;
  } cases[] = {
      {"", "", true},
      {"r-1", "r-1", true},
      {"r-1", "r-2", false},
      {"abc", "ABC", false},
      {"abc", "abc ", false},
      {kEAcute, kEPlusAcute, true},
      {"caf\xC3\xA9-1", "cafe\xCC\x81-1", true},
      {kEAcute, "e", false},
      // ANGSTROM SIGN (U+212B) is canonically A WITH RING ABOVE (U+00C5).
      {"\xE2\x84\xAB", "\xC3\x85", true},
      // Hangul syllable GA (U+AC00) and its jamo (U+1100 U+1161).
      {"\xEA\xB0\x80", "\xE1\x84\x80\xE1\x85\xA1", true},
      // Combining marks in another canonical order: dot below + dot above == dot above + below.
      {"q\xCC\xA3\xCC\x87", "q\xCC\x87\xCC\xA3", true},
      // Compatibility equivalents are not canonical ones: "ﬁ" ligature vs "fi".
      {"\xEF\xAC\x81", "fi", false},
      // Not UTF-8: equal only when the bytes are.
      {"\xFF\xFE", "\xFF\xFE", true},
      {"\xFF\xCC\x81", "\xFF", false},
      {std::string_view("a\0b", 3), std::string_view("a\0c", 3), false},
      {std::string_view("a\0\xC3\xA9", 4), std::string_view("a\0e\xCC\x81", 5), true},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(textEqual(cases[i].a, cases[i].b), cases[i].equal) << "case " << i;
    EXPECT_EQ(textEqual(cases[i].b, cases[i].a), cases[i].equal) << "case " << i << " reversed";
    EXPECT_EQ(textOrder(cases[i].a, cases[i].b) == 0, cases[i].equal) << "case " << i;
  }
}

TEST(TextTest, OrderIsByScalarValuesOfNfcForms) {
  struct Case {
    std::string_view smaller;
    std::string_view larger;
  } cases[] = {
      {"a", "b"},
      {"", "a"},
      {"a", "ab"},  // a proper prefix comes first
      {"B", "a"},
      {"z", kEAcute},
      // Decomposed, "e" + U+0301 would sort before "f"; its NFC form U+00E9 sorts after.
      {"f", kEPlusAcute},
      // U+FFFD before U+1F4C5: scalar order, not UTF-16 code-unit order.
      {"\xEF\xBF\xBD", "\xF0\x9F\x93\x85"},
      {"\xC3\xBF", "\xC4\x80"},  // U+00FF before U+0100
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(textOrder(cases[i].smaller, cases[i].larger), std::strong_ordering::less)
        << "case " << i;
    EXPECT_EQ(textOrder(cases[i].larger, cases[i].smaller), std::strong_ordering::greater)
        << "case " << i;
  }
}

TEST(TextTest, OnlyTextFromU0300OnNeedsNormalizing) {
  EXPECT_TRUE(isNfcWithoutNormalizing(""));
  EXPECT_TRUE(isNfcWithoutNormalizing("plain ASCII ~\x7F"));
  EXPECT_TRUE(isNfcWithoutNormalizing("\xC3\xA9\xCB\xBF"));  // U+00E9 U+02FF
  EXPECT_FALSE(isNfcWithoutNormalizing("e\xCC\x80"));        // U+0300
  EXPECT_FALSE(isNfcWithoutNormalizing("\xE2\x84\xAB"));
  EXPECT_TRUE(isNfcWithoutNormalizing("reminder-number-17-\xC3\xA9-and-more-text"));
  EXPECT_FALSE(isNfcWithoutNormalizing("reminder-number-17-e\xCC\x81-and-more-text"));
  EXPECT_EQ(toNfc(kEPlusAcute), kEAcute);
  EXPECT_EQ(toNfc("\xE2\x84\xAB"), "\xC3\x85");
  EXPECT_EQ(toNfc("\xFF\xCC\x81"), "\xFF\xCC\x81");  // not UTF-8: unchanged
}

TEST(NfcKeysTest, ReturnsTextItselfOrAStableNormalizedCopy) {
  NfcKeys keys;
  std::string ascii = "r-1";
  std::string alreadyNfc = "\xE7\xA8\x8E";  // U+7A0E, above U+0300 but in NFC
  EXPECT_EQ(keys.key(ascii).data(), ascii.data());
  EXPECT_EQ(keys.key(alreadyNfc).data(), alreadyNfc.data());

  std::vector<std::string_view> views;
  std::vector<std::string> inputs;
  for (int i = 0; i < 100; ++i) inputs.push_back(std::string(kEPlusAcute) + std::to_string(i));
  for (const std::string& input : inputs) views.push_back(keys.key(input));
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(views[i], std::string(kEAcute) + std::to_string(i)) << "key " << i;
  }
}

}  // namespace
}  // namespace quorvel
