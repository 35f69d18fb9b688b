#include "base/json_fault.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <simdjson.h>

#include <optional>
#include <string>
#include <vector>

namespace quorvel {
namespace {

using ::testing::ElementsAreArray;

// The first fault with its place and kind, or the numbers beyond the DOM parser's range; each
// text is also given to the DOM parser, which must refuse every text with a fault and take every
// text without one whose numbers it can hold.
TEST(JsonFaultTest, ScanFindsTheFirstFaultOrTheNumbersBeyondRange) {
  struct Case {
    std::string text;
    std::optional<std::size_t> offset;  // of the fault; none: no fault
    simdjson::error_code kind = simdjson::SUCCESS;
    std::vector<std::string_view> outOfRange{};
  };
  const std::vector<Case> cases = {
      {"[]", std::nullopt},
      {" {\"a\": [1, -2.5e3, true, false, null, \"\\u00e9\\ud83d\\ude00\"]}\n", std::nullopt},
      {"\"\xC3\xA9\"", std::nullopt},
      // The range of the DOM parser: integers from -2^63 to 2^64-1, finite doubles.
      {"[-9223372036854775808, 18446744073709551615, 1e308, 5e-324]", std::nullopt},
      {"[18446744073709551616, -9223372036854775809, 1e400, 1e-400, 2]",
       std::nullopt,
       simdjson::SUCCESS,
       {"18446744073709551616", "-9223372036854775809", "1e400", "1e-400"}},
      // Faults: the first one counts, whatever follows.
      {"", 0, simdjson::EMPTY},
      {" \n", 2, simdjson::EMPTY},
      {"[1,2", 4, simdjson::INCOMPLETE_ARRAY_OR_OBJECT},
      {"[1,]", 3, simdjson::TAPE_ERROR},
      {"{\"a\" 1}", 5, simdjson::TAPE_ERROR},
      {"[1] x", 4, simdjson::TRAILING_CONTENT},
      {"[01]", 1, simdjson::NUMBER_ERROR},
      {"[1.]", 1, simdjson::NUMBER_ERROR},
      {"[tru]", 1, simdjson::T_ATOM_ERROR},
      {"[\"a\\q\"]", 3, simdjson::STRING_ERROR},
      {"[\"\\ud800\"]", 2, simdjson::STRING_ERROR},  // a high surrogate alone
      {"[\"a\tb\"]", 3, simdjson::UNESCAPED_CHARS},
      {"[\"\xFF\"]", 2, simdjson::UTF8_ERROR},
      {"[\xFF]", 1, simdjson::UTF8_ERROR},
      {"[\"open]", 1, simdjson::UNCLOSED_STRING},
      {"[1e400, {\"a\":}]", 13, simdjson::TAPE_ERROR},  // past a number beyond range
      {"[1,,\"\xFF\"]", 3, simdjson::TAPE_ERROR},
      // Nesting up to the parser's limit, and no deeper.
      {std::string(simdjson::DEFAULT_MAX_DEPTH, '[') +
           std::string(simdjson::DEFAULT_MAX_DEPTH, ']'),
       std::nullopt},
      {std::string(simdjson::DEFAULT_MAX_DEPTH + 1, '['), simdjson::DEFAULT_MAX_DEPTH,
       simdjson::DEPTH_ERROR},
  };
  simdjson::dom::parser parser;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const JsonScan scan = scanJson(c.text);
    if (c.offset) {
      ASSERT_TRUE(scan.fault.has_value()) << "case " << i;
      EXPECT_EQ(scan.fault->offset, *c.offset) << "case " << i;
      EXPECT_EQ(scan.fault->kind, c.kind) << "case " << i << ": " << describeJsonError(c.kind)
                                          << ", not " << describeJsonError(scan.fault->kind);
      EXPECT_TRUE(scan.outOfRange.empty()) << "case " << i;
    } else {
      EXPECT_FALSE(scan.fault.has_value()) << "case " << i << ": at " << scan.fault->offset << ", "
                                           << describeJsonError(scan.fault->kind);
      EXPECT_THAT(scan.outOfRange, ElementsAreArray(c.outOfRange)) << "case " << i;
    }
    simdjson::dom::element root;
    const simdjson::padded_string padded(c.text);
    const bool parsed = parser.parse(padded).get(root) == simdjson::SUCCESS;
    if (scan.fault) {
      EXPECT_FALSE(parsed) << "case " << i;
    } else if (scan.outOfRange.empty()) {
      EXPECT_TRUE(parsed) << "case " << i;
    }
  }
}

// Lines are counted from 1, and columns in characters from 1 (a UTF-8 sequence is one).
TEST(JsonFaultTest, PlaceCountsLinesAndCharacters) {
  struct Case {
    std::string text;
    std::size_t offset;
    const char* place;
  } cases[] = {
      {"[1,]", 0, "line 1, column 1"},
      {"[1,]", 3, "line 1, column 4"},
      {"[\n  {\"a\" 1}\n]", 9, "line 2, column 8"},
      {"[\"\xC3\xA9\", \"\xFF\"]", 8, "line 1, column 8"},
      {"\xF0\x9F\x98\x80\n\xE2\x82\xAC!", 8, "line 2, column 2"},
      {"[1", 2, "line 1, column 3"},  // the end of the text
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(placeOf(cases[i].text, cases[i].offset), cases[i].place) << "case " << i;
  }
}

}  // namespace
}  // namespace quorvel
