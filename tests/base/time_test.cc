/*
 * Checks parseIsoTimeMilliseconds, which turns ISO 8601 text into signed milliseconds since
 * 1970-01-01T00:00Z, against fixed accepted forms, fixed refusals and random instants formatted by
 * the C library. Refusals must carry kTimeTextErrorDomain and a description that quotes the text,
 * says what was expected and gives a character position counted from 1.
 */
#include "base/time.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <random>
#include <string>

namespace quorvel {
namespace {

using ::testing::HasSubstr;

// An offset is subtracted from the local time to reach UTC: 09:30:00+01:00 is 08:30Z, so
// 1797154200000 - 3600000 = 1797150600000. A one-digit fraction counts tenths (.5 adds 500), and a
// comma works as the decimal sign. The last case shows an offset of -23:59 carrying the result
// 86340000 ms past the last accepted UTC instant.
TEST(TimeTest, IsoTimesInEveryAcceptedForm) {
  struct Case {
    std::string text;
    std::int64_t milliseconds;
  } cases[] = {
      {"2026-12-13T09:30:00Z", 1797154200000},
      {"2026-12-13T09:30Z", 1797154200000},
      {"2026-12-13t09:30:00z", 1797154200000},
      {"2026-12-13T09:30:00+01:00", 1797150600000},
      {"2026-12-13T09:30:00-00:00", 1797154200000},
      {"2024-02-29T12:00:00.5-05:30", 1709227800500},
      {"2024-02-29T12:00:00,5-05:30", 1709227800500},
      {"1970-01-01T00:00:00.001Z", 1},
      {"1970-01-01T00:00Z", 0},
      {"1969-12-31T23:59:59.999Z", -1},
      {"1970-01-01T00:00+23:59", -86340000},
      // The edges of the years that are accepted.
      {"0000-01-01T00:00:00Z", -62167219200000},
      {"9999-12-31T23:59:59.999Z", 253402300799999},
      {"9999-12-31T23:59:59.999-23:59", 253402387139999},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    ErrorOr<std::int64_t> parsed = parseIsoTimeMilliseconds(cases[i].text);
    // ASSERT rather than EXPECT, so that value() below is read only from a success.
    ASSERT_TRUE(parsed) << "case " << i << ": " << parsed.error().description;
    EXPECT_EQ(parsed.value(), cases[i].milliseconds) << "case " << i;
  }
}

// Positions may point one past the end, as the 11 for "2026-12-13" does. A bare count of
// milliseconds is read as the year 1797 followed by a missing '-'.
TEST(TimeTest, RefusedIsoTimesSayWhatAndWhere) {
  struct Case {
    std::string text;
    const char* description;  // part of the error's description
  } cases[] = {
      {"", "expected 4 digits of the year at character 1"},
      {"2026-12-13", "expected 'T' and a time of day with its zone at character 11"},
      {"2026-12-13T09:30", "no zone (add Z for UTC or an offset such as +01:00) at character 17"},
      {"2026-12-13T09:30:00", "no zone"},
      {"2026-12-13 09:30Z", "expected 'T' between the date and the time at character 11"},
      {"26-12-13T09:30Z", "expected 4 digits of the year at character 3"},
      {"+12026-12-13T09:30Z", "expected 4 digits of the year at character 1"},
      {"10000-01-01T00:00Z", "expected '-' after the year at character 5"},
      {"2026-13-01T00:00Z", "the month is not 01 to 12 at character 6"},
      {"2026-00-01T00:00Z", "the month is not 01 to 12 at character 6"},
      {"2026-02-29T00:00Z", "no such day in that month at character 9"},
      {"2026-04-31T00:00Z", "no such day in that month at character 9"},
      {"2026-12-00T00:00Z", "no such day in that month at character 9"},
      {"2026-12-13T24:00Z", "the hour is beyond 23 at character 12"},
      {"2026-12-13T09:60Z", "the minute is beyond 59 at character 15"},
      {"2026-12-31T23:59:60Z", "the second is beyond 59 at character 18"},
      {"2026-12-13T9:30Z", "expected 2 digits of the hour at character 13"},
      {"2026-12-13T09:30:00.Z", "expected a digit of the fraction at character 21"},
      {"2026-12-13T09:30:00.1234Z", "a fraction finer than a millisecond at character 24"},
      {"2026-12-13T09:30:00+0100", "expected ':' in the offset at character 23"},
      {"2026-12-13T09:30:00+01", "expected ':' in the offset at character 23"},
      {"2026-12-13T09:30:00+24:00", "the offset is beyond 23:59 at character 21"},
      {"2026-12-13T09:30:00+01:60", "the offset is beyond 23:59 at character 21"},
      {"2026-12-13T09:30:00ZZ", "unexpected text after the zone at character 21"},
      {"2026-12-13T09:30:00Z ", "unexpected text after the zone at character 21"},
      {"2026-12-13T09:30:00UTC", "expected Z or an offset such as +01:00 at character 20"},
      {"1797154200000", "expected '-' after the year at character 5"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    ErrorOr<std::int64_t> parsed = parseIsoTimeMilliseconds(cases[i].text);
    // On an unexpected success the message shows the value that was parsed.
    ASSERT_FALSE(parsed) << "case " << i << ": " << parsed.value();
    EXPECT_EQ(parsed.error().domain, kTimeTextErrorDomain) << "case " << i;
    EXPECT_THAT(parsed.error().description,
                HasSubstr("\"" + cases[i].text + "\" is not an ISO 8601 time: "))
        << "case " << i;
    EXPECT_THAT(parsed.error().description, HasSubstr(cases[i].description)) << "case " << i;
  }
}

// Every instant of the accepted years reads back from its UTC text as the C library writes it.
TEST(TimeTest, IsoTimesAgreeWithTheCLibrary) {
  // The first and last instants of the years 0000 to 9999, the range the parser accepts.
  constexpr std::int64_t kFirst = -62167219200000;  // 0000-01-01T00:00:00Z
  constexpr std::int64_t kLast = 253402300799999;   // 9999-12-31T23:59:59.999Z
  std::mt19937_64 random(20261213);
  std::uniform_int_distribution<std::int64_t> instants(kFirst, kLast);
  for (int i = 0; i < 20000; ++i) {
    // The first two rounds pin the two ends; the rest are drawn uniformly between them.
    const std::int64_t milliseconds = i == 0 ? kFirst : i == 1 ? kLast : instants(random);
    // Rounds toward negative infinity so that the millisecond remainder stays in 0..999: -1 ms
    // gives -1 second and a remainder of 999, written 1969-12-31T23:59:59.999Z.
    const std::int64_t wholeSeconds =
        milliseconds >= 0 ? milliseconds / 1000 : -((-milliseconds + 999) / 1000);
    const std::time_t seconds = static_cast<std::time_t>(wholeSeconds);
    std::tm fields{};
    // gmtime_r splits the seconds into UTC calendar fields; a null result, for a time it cannot
    // convert, ends the test.
    ASSERT_NE(gmtime_r(&seconds, &fields), nullptr);
    char text[64];
    // tm_year counts from 1900 and tm_mon from 0; %04d writes year 0 as 0000.
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", fields.tm_year + 1900,
                  fields.tm_mon + 1, fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec,
                  static_cast<int>(milliseconds - wholeSeconds * 1000));
    ErrorOr<std::int64_t> parsed = parseIsoTimeMilliseconds(text);
    ASSERT_TRUE(parsed) << text << ": " << parsed.error().description;
    EXPECT_EQ(parsed.value(), milliseconds) << text;
  }
}

}  // namespace
}  // namespace quorvel
