// Wall-clock seconds as whole milliseconds, without overflow for any value.
#ifndef QUORVEL_BASE_TIME_H_
#define QUORVEL_BASE_TIME_H_

#include <cstdint>

namespace quorvel {

// Truncated toward zero, as the planning clock reads the time. Held inside the range of int64; a
// NaN reads as 0.
std::int64_t millisecondsSinceEpoch(double seconds);

// Rounded to the nearest millisecond, as fire times are kept. Held inside the range of int64; a
// NaN reads as 0.
std::int64_t millisecondsFromSeconds(double seconds);

}  // namespace quorvel

#endif  // QUORVEL_BASE_TIME_H_
