#include "base/time.h"

#include <cmath>
#include <limits>

namespace quorvel {

namespace {

// 2^63 as a double: the first value above the range of int64.
constexpr double kTwoPow63 = 9223372036854775808.0;

std::int64_t saturated(double whole) {
  if (std::isnan(whole)) return 0;
  if (whole >= kTwoPow63) return std::numeric_limits<std::int64_t>::max();
  if (whole < -kTwoPow63) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(whole);
}

}  // namespace

std::int64_t millisecondsSinceEpoch(double seconds) {
  return saturated(std::trunc(seconds * 1000.0));
}

std::int64_t millisecondsFromSeconds(double seconds) {
  return saturated(std::round(seconds * 1000.0));
}

}  // namespace quorvel
