// Writing JSON text.
#ifndef QUORVEL_BASE_JSON_TEXT_H_
#define QUORVEL_BASE_JSON_TEXT_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvel {

// Appends `text` as a JSON string literal, quotes included. Quotes, backslashes and control
// characters are escaped; valid UTF-8 is copied as it is; each byte of an invalid UTF-8 sequence
// is written as U+FFFD, so the output is always valid JSON.
void appendJsonString(std::string& out, std::string_view text);

// Appends the integer in plain decimal notation.
void appendJsonInteger(std::string& out, std::int64_t value);

}  // namespace quorvel

#endif  // QUORVEL_BASE_JSON_TEXT_H_
