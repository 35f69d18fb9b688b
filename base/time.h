// Wall-clock seconds as whole milliseconds, without overflow for any value, and times written as
// ISO 8601 text.
#ifndef QUORVEL_BASE_TIME_H_
#define QUORVEL_BASE_TIME_H_

#include <cstdint>
#include <string_view>

#include "base/error.h"

namespace quorvel {

// Truncated toward zero, as the planning clock reads the time. Held inside the range of int64; a
// NaN reads as 0.
std::int64_t millisecondsSinceEpoch(double seconds);

// Rounded to the nearest millisecond, as fire times are kept. Held inside the range of int64; a
// NaN reads as 0.
std::int64_t millisecondsFromSeconds(double seconds);

// Domain of errors about a time written as text.
inline constexpr const char* kTimeTextErrorDomain = "QuorvelTimeTextErrorDomain";

// Milliseconds since the Unix epoch of an ISO 8601 date and time in the extended format with its
// zone: "YYYY-MM-DDTHH:MM", optionally ":SS" and then a fraction of one to three digits after "."
// or ",", and then "Z" or an offset "+HH:MM" / "-HH:MM" (up to 23:59). "T" and "Z" may be lower
// case. Years 0000 to 9999 of the Gregorian calendar; seconds up to 59 (no leap second), hours
// up to 23. A time without a zone is refused rather than guessed, as is any other form; the
// error's description says what was wrong and at which character (counted from 1).
ErrorOr<std::int64_t> parseIsoTimeMilliseconds(std::string_view text);

}  // namespace quorvel

#endif  // QUORVEL_BASE_TIME_H_
