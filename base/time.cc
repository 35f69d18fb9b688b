/*
 * Converts seconds to whole milliseconds with the result clamped to int64, and parses ISO 8601
 * times. parseIsoTimeMilliseconds drives an IsoTimeScanner field by field. Once the scanner has a
 * fault, each of its later steps does nothing, so the parser runs straight through without early
 * returns and reports only the first fault. Range checks on the fields run after scanning and also
 * go through the scanner. A single test of failed() then chooses between the error and the
 * computed time.
 */
#include "base/time.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <string>

namespace quorvel {

namespace {

// 2^63 as a double: the first value above the range of int64.
constexpr double kTwoPow63 = 9223372036854775808.0;

// 2^63 and above gives INT64_MAX, and anything below -2^63 gives INT64_MIN; -2^63 itself converts
// exactly. Without the clamp, casting an out-of-range double would be undefined behaviour.
std::int64_t saturated(double whole) {
  if (std::isnan(whole)) return 0;
  if (whole >= kTwoPow63) return std::numeric_limits<std::int64_t>::max();
  if (whole < -kTwoPow63) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(whole);
}

}  // namespace

std::int64_t millisecondsSinceEpoch(double seconds) {
  // For -0.0015 s the product is -1.5. Truncating gives -1 here, while millisecondsFromSeconds
  // rounds it to -2.
  return saturated(std::trunc(seconds * 1000.0));
}

std::int64_t millisecondsFromSeconds(double seconds) {
  return saturated(std::round(seconds * 1000.0));
}

namespace {

// Reads the fixed fields of an ISO 8601 time from left to right; the first fault is kept.
class IsoTimeScanner {
 public:
  explicit IsoTimeScanner(std::string_view text) : text_(text) {}

  bool atEnd() const { return position_ == text_.size(); }
  std::size_t position() const { return position_; }
  bool failed() const { return !fault_.empty(); }
  const std::string& fault() const { return fault_; }

  // Exactly `count` decimal digits, named `what` in the error, with the place where they start.
  struct Field {
    int value = 0;
    std::size_t at = 0;
  };
  Field field(int count, std::string_view what) {
    const std::size_t at = position_;
    // The start is recorded before reading, so a value that is out of range can be reported at the
    // field's first character.
    return Field{digits(count, what), at};
  }

  // Exactly `count` decimal digits, named `what` in the error.
  int digits(int count, std::string_view what) {
    int value = 0;
    for (int i = 0; i < count; ++i) {
      // After a fault, nothing is consumed and 0 is returned. Field values after a fault are
      // therefore 0, and their range checks are then silenced by outOfRange's own guard.
      if (failed()) return 0;
      if (atEnd() || text_[position_] < '0' || text_[position_] > '9') {
        fail("expected " + std::to_string(count) + " digits of the " + std::string(what));
        return 0;
      }
      value = value * 10 + (text_[position_++] - '0');
    }
    return value;
  }

  // One of `choices`; returns the character taken, or '\0'.
  char oneOf(std::string_view choices, std::string_view expected) {
    if (failed()) return '\0';
    if (atEnd() || choices.find(text_[position_]) == std::string_view::npos) {
      fail("expected " + std::string(expected));
      return '\0';
    }
    return text_[position_++];
  }

  bool next(char c) {
    if (failed() || atEnd() || text_[position_] != c) return false;
    ++position_;
    return true;
  }

  bool peekOneOf(std::string_view choices) const {
    return !failed() && !atEnd() && choices.find(text_[position_]) != std::string_view::npos;
  }

  void fail(std::string what) {
    if (failed()) return;
    fault_ = what + " at character " + std::to_string(position_ + 1);
  }

  // A value outside its range: the place is that of the field, which has been read.
  void outOfRange(std::string what, std::size_t fieldStart) {
    if (failed()) return;
    fault_ = what + " at character " + std::to_string(fieldStart + 1);
  }

 private:
  std::string_view text_;
  std::size_t position_ = 0;
  std::string fault_;
};

Error timeTextError(std::string_view text, const std::string& fault) {
  return Error{kTimeTextErrorDomain, 1,
               "\"" + std::string(text) + "\" is not an ISO 8601 time: " + fault};
}

}  // namespace

ErrorOr<std::int64_t> parseIsoTimeMilliseconds(std::string_view text) {
  using namespace std::chrono;
  IsoTimeScanner scan(text);
  const int yearValue = scan.digits(4, "year");
  scan.oneOf("-", "'-' after the year");
  const auto monthField = scan.field(2, "month");
  scan.oneOf("-", "'-' after the month");
  const auto dayField = scan.field(2, "day");
  // A text that stops right after the day gets a message naming the whole missing part, instead of
  // only "expected 'T'".
  if (!scan.failed() && scan.atEnd()) scan.fail("expected 'T' and a time of day with its zone");
  scan.oneOf("Tt", "'T' between the date and the time");
  const auto hourField = scan.field(2, "hour");
  scan.oneOf(":", "':' after the hour");
  const auto minuteField = scan.field(2, "minute");
  IsoTimeScanner::Field secondField;
  int milliseconds = 0;
  if (scan.next(':')) {
    secondField = scan.field(2, "second");
    if (scan.next('.') || scan.next(',')) {
      // Fraction digits are weighted 100, 10, then 1: ".25" gives 2*100 + 5*10 = 250 ms. A fourth
      // digit finds scale at 0 and fails.
      int scale = 100;
      if (!scan.peekOneOf("0123456789")) scan.fail("expected a digit of the fraction");
      while (scan.peekOneOf("0123456789")) {
        if (scale == 0) {
          scan.fail("a fraction finer than a millisecond");
          break;
        }
        milliseconds += scan.digits(1, "fraction") * scale;
        scale /= 10;
      }
    }
  }
  int offsetMinutes = 0;
  if (!scan.failed() && scan.atEnd()) {
    scan.fail("no zone (add Z for UTC or an offset such as +01:00)");
  }
  const char zone = scan.oneOf("Zz+-", "Z or an offset such as +01:00");
  // The offset is located at its first digit, just after the sign.
  const std::size_t offsetAt = scan.position();
  if (zone == '+' || zone == '-') {
    const int offsetHours = scan.digits(2, "offset's hours");
    scan.oneOf(":", "':' in the offset");
    const int offsetMinutesPart = scan.digits(2, "offset's minutes");
    if (offsetHours > 23 || offsetMinutesPart > 59) {
      scan.outOfRange("the offset is beyond 23:59", offsetAt);
    }
    // "-05:30" gives -(5*60 + 30) = -330. Subtracting that below adds 330 minutes to reach UTC.
    offsetMinutes = (offsetHours * 60 + offsetMinutesPart) * (zone == '-' ? -1 : 1);
  }
  if (!scan.failed() && !scan.atEnd()) scan.fail("unexpected text after the zone");

  const year_month_day date{year{yearValue}, month{static_cast<unsigned>(monthField.value)},
                            day{static_cast<unsigned>(dayField.value)}};
  if (!date.month().ok()) scan.outOfRange("the month is not 01 to 12", monthField.at);
  // date.ok() is also false for a bad month, but the month's fault came first and is kept.
  // Otherwise this catches days beyond the month's length, such as 02-30, or 02-29 in a common
  // year.
  if (!date.ok()) scan.outOfRange("no such day in that month", dayField.at);
  if (hourField.value > 23) scan.outOfRange("the hour is beyond 23", hourField.at);
  if (minuteField.value > 59) scan.outOfRange("the minute is beyond 59", minuteField.at);
  // When the seconds are omitted, secondField stays at 0, so this check passes.
  if (secondField.value > 59) scan.outOfRange("the second is beyond 59", secondField.at);
  if (scan.failed()) return timeTextError(text, scan.fault());

  // Four-digit years keep every value far inside int64: no step below can overflow.
  const sys_time<std::chrono::milliseconds> local =
      sys_days{date} + std::chrono::hours{hourField.value} +
      std::chrono::minutes{minuteField.value} + std::chrono::seconds{secondField.value} +
      std::chrono::milliseconds{milliseconds};
  // Local time minus the offset is UTC: 10:00+01:00 gives 09:00Z.
  return (local - std::chrono::minutes{offsetMinutes}).time_since_epoch().count();
}

}  // namespace quorvel
