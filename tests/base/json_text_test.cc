#include "base/json_text.h"

#include <gtest/gtest.h>
#include <simdjson.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace quorvel {
namespace {

std::string written(double value) {
  std::string out;
  appendJsonNumber(out, value);
  return out;
}

// The number a JSON reader makes of `text`, or NaN for null (or for text that is no number).
double readBack(const std::string& text) {
  simdjson::dom::parser parser;
  simdjson::dom::element element;
  if (parser.parse(text).get(element)) return std::numeric_limits<double>::quiet_NaN();
  if (element.is_null()) return std::numeric_limits<double>::quiet_NaN();
  double value = 0;
  if (element.get_double().get(value)) return std::numeric_limits<double>::quiet_NaN();
  return value;
}

// Each number is written in the shortest form that reads back as the same value (with simdjson,
// as the readers here do, and with strtod), in the shorter of the fixed and the scientific
// notation, the fixed one on a tie; whole numbers up to 2^53 as integers, larger ones with an
// exponent.
TEST(JsonTextTest, NumbersAreWrittenInTheirShortestFormThatReadsBack) {
  constexpr double kMax = std::numeric_limits<double>::max();
  constexpr double kSmallestNormal = std::numeric_limits<double>::min();
  constexpr double kSmallestDenormal = std::numeric_limits<double>::denorm_min();
  struct Case {
    double value;
    const char* expected;
  };
  const std::vector<Case> cases = {
      // Whole numbers below 2^53 in magnitude: integers.
      {0.0, "0"},
      {-0.0, "0"},  // reads back as 0, which equals -0.0
      {1.0, "1"},
      {-1.0, "-1"},
      {86400.0, "86400"},
      {9007199254740991.0, "9007199254740991"},  // 2^53 - 1
      {-9007199254740991.0, "-9007199254740991"},
      // Larger whole numbers: an exponent, so that no reader takes them for an integer.
      {9007199254740992.0, "9.007199254740992e+15"},  // 2^53
      {9007199254740994.0, "9.007199254740994e+15"},
      {1e16, "1e+16"},
      {18446744073709551616.0, "1.8446744073709552e+19"},  // 2^64
      {1e21, "1e+21"},
      {-1e22, "-1e+22"},
      {123456789012345680000.0, "1.2345678901234568e+20"},
      // Fractions: the shorter form, the fixed one on a tie.
      {0.1, "0.1"},
      {0.5, "0.5"},
      {1.5, "1.5"},
      {-0.125, "-0.125"},
      {1.0 / 3.0, "0.3333333333333333"},
      {0.1 + 0.2, "0.30000000000000004"},
      {123456.789, "123456.789"},
      {0.001, "0.001"},      // as long as 1e-03
      {0.0001, "1e-04"},     // shorter than 0.0001
      {0.00012, "0.00012"},  // as long as 1.2e-04
      {1.5e-7, "1.5e-07"},   // at least two exponent digits
      {4503599627370495.5, "4503599627370495.5"},
      {1e15 + 0.5, "1000000000000000.5"},
      // The ends of the range.
      {1e300, "1e+300"},
      {kMax, "1.7976931348623157e+308"},
      {-kMax, "-1.7976931348623157e+308"},
      {kSmallestNormal, "2.2250738585072014e-308"},
      {std::nextafter(kSmallestNormal, 0.0), "2.225073858507201e-308"},  // the largest denormal
      {kSmallestDenormal, "5e-324"},
      {-kSmallestDenormal, "-5e-324"},
      {2 * kSmallestDenormal, "1e-323"},
      // 2^-1017: the closest 17-digit form (7.1202363472230444e-307) is not the shortest; a
      // power of two stands for more values above it than below.
      {std::ldexp(1.0, -1017), "7.120236347223045e-307"},
      {-std::ldexp(1.0, -1017), "-7.120236347223045e-307"},
      // What JSON has no form for.
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const double value = cases[i].value;
    const std::string text = written(value);
    EXPECT_EQ(text, cases[i].expected) << "case " << i;
    if (std::isfinite(value)) {
      EXPECT_EQ(readBack(text), value) << "case " << i << ": " << text;
      EXPECT_EQ(std::strtod(text.c_str(), nullptr), value) << "case " << i << ": " << text;
    } else {
      EXPECT_TRUE(std::isnan(readBack(text))) << "case " << i << ": " << text;
    }
  }
  // Appended: what the string held stays.
  std::string out = "[1,";
  appendJsonNumber(out, 0.25);
  EXPECT_EQ(out, "[1,0.25");
}

#if !defined(__APPLE__)
// Where the C++ library has floating-point std::to_chars (not on macOS before 13.3), the bytes
// are compared with it over every power of two, its neighbours and random values, and each
// number reads back as itself.
TEST(JsonTextTest, NumbersAreWrittenAsToCharsWritesThem) {
  auto reference = [](double value) {
    char buffer[64];
    auto result = value == std::trunc(value) ? std::to_chars(buffer, buffer + sizeof buffer, value,
                                                             std::chars_format::scientific)
                                             : std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
  };
  std::vector<double> values;
  for (int exponent = -1074; exponent <= 1023; ++exponent) {
    const double power = std::ldexp(1.0, exponent);
    for (double value : {power, std::nextafter(power, 0.0), std::nextafter(power, 2 * power)}) {
      values.push_back(value);
      values.push_back(-value);
    }
  }
  std::mt19937_64 random(20240601);
  for (int i = 0; i < 40000; ++i) {
    const std::uint64_t bits = random();
    double value;
    std::memcpy(&value, &bits, sizeof value);
    if (std::isfinite(value)) values.push_back(value);
    values.push_back(std::uniform_real_distribution<double>(-1e7, 1e7)(random));
  }
  int differences = 0;
  for (double value : values) {
    if (value == std::trunc(value) && std::fabs(value) < 9007199254740992.0) continue;
    const std::string text = written(value);
    if (text != reference(value) || std::strtod(text.c_str(), nullptr) != value) {
      if (++differences <= 10) {
        ADD_FAILURE() << "value " << reference(value) << " written as " << text;
      }
    }
  }
  EXPECT_EQ(differences, 0) << "of " << values.size() << " values";
}
#endif

}  // namespace
}  // namespace quorvel
