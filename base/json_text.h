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

// Appends `value` as std::to_chars writes it, whatever the C++ library: the shortest digits that
// read back (strtod, or any correctly rounding JSON reader) as the same double, nearest to it
// among those, in the shorter of the fixed and the scientific form (the fixed one when both are
// as long; an exponent has a sign and at least two digits: "1e-04", "1e+300"). A whole number
// below 2^53 in magnitude is written as an integer ("86400", and "0" for -0.0); a larger whole
// one always takes an exponent, so that no reader takes it for an integer beyond its range. NaN
// and the infinities, which JSON has no form for, are written as null.
void appendJsonNumber(std::string& out, double value);

}  // namespace quorvel

#endif  // QUORVEL_BASE_JSON_TEXT_H_
