// Where a JSON text goes wrong. simdjson's DOM parser says what is wrong with a text it refuses
// but not where; one pass over the text finds the place.
#ifndef QUORVEL_BASE_JSON_FAULT_H_
#define QUORVEL_BASE_JSON_FAULT_H_

#include <simdjson.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// The first place where a text stops being JSON, with what is wrong there as the DOM parser's
// error code for it.
struct JsonFault {
  std::size_t offset;  // of the first byte in error; the text's length when the text ends early
  simdjson::error_code kind;
};

struct JsonScan {
  std::optional<JsonFault> fault;
  // Only when there is no fault: the numbers that the DOM parser cannot hold, in text order. It
  // holds integers from -2^63 to 2^64-1 and finite doubles. Doubles that round to zero (1e-400) are
  // listed too: the DOM parser reads them as 0, but std::from_chars, which checks the range, cannot
  // tell them from doubles beyond the largest.
  std::vector<std::string_view> outOfRange;
};

// Checks `text` against the JSON grammar in one pass: structure, strings with their escapes,
// UTF-8, control characters, literals and numbers, trailing text, an early end, and at most
// simdjson::DEFAULT_MAX_DEPTH arrays and objects in one another (the DOM parser's limit). It counts
// the depth instead of recursing, so its stack does not grow with the text.
JsonScan scanJson(std::string_view text);

// A fault's kind, or an error of the DOM parser, in words: "invalid number".
std::string_view describeJsonError(simdjson::error_code code);

// "line 3, column 7": lines counted from 1, columns in characters (UTF-8 sequences) from 1.
std::string placeOf(std::string_view text, std::size_t offset);

}  // namespace quorvel

#endif  // QUORVEL_BASE_JSON_FAULT_H_
