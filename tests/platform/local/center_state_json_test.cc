#include "platform/local/center_state_json.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace quorvel {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

StoredNotification entry(std::string identifier, std::int64_t fireAtMs) {
  StoredNotification stored;
  stored.request.identifier = std::move(identifier);
  stored.fireAtMs = fireAtMs;
  return stored;
}

TEST(CenterStateTest, RoundTripKeepsEveryValue) {
  CenterState state;
  state.authorizationStatus = kAuthorizationProvisional;
  state.promptAnswer = PromptAnswer::kNever;

  StoredNotification pending;
  pending.request.identifier = std::string("quorvel.\"a\\b\"\n\x01\xC3\xA9") + std::string(1, '\0');
  pending.request.content = NotificationContent{
      "Title \xF0\x9F\x94\x94", "Body\ttext", true, "thread/1",
      UserInfo{{"deepLink", std::string("com.tamberlo.quorvel://notification/a")},
               {"flag", false},
               {"count", 42.0},
               {"ratio", -0.125},
               {"huge", 1e300},
               {"none", nullptr}}};
  pending.request.trigger = TimeIntervalTrigger{1.5, false};
  pending.fireAtMs = kMax;
  state.pending.push_back(pending);

  StoredNotification delivered = entry("d", kMin);
  delivered.request.trigger.timeInterval = 86400.0;
  delivered.presentationOptions = 26;
  delivered.desktopHandled = true;
  state.delivered.push_back(delivered);
  state.delivered.push_back(entry("e", 0));

  state.responses.push_back(StoredResponse{"r1", kDefaultActionIdentifier, delivered});
  state.responses.push_back(StoredResponse{"r2", "custom", pending});

  std::string text = serializeCenterState(state);
  ErrorOr<CenterState> parsed = parseCenterState(text);
  ASSERT_TRUE(parsed.ok()) << parsed.error().description << "\n" << text;
  EXPECT_EQ(parsed.value(), state) << text;
  EXPECT_EQ(serializeCenterState(parsed.value()), text);
}

// The text the state file holds for a user-info number.
std::string writtenNumber(double value) {
  CenterState state;
  StoredNotification pending = entry("a", 0);
  pending.request.content.userInfo = UserInfo{{"n", value}};
  state.pending.push_back(pending);
  const std::string text = serializeCenterState(state);
  const std::size_t start = text.find("\"n\":");
  if (start == std::string::npos) return "<no number in " + text + ">";
  const std::size_t end = text.find_first_of(",}", start);
  return text.substr(start + 4, end - start - 4);
}

// Numbers are written in the shortest form that reads back as the same value, in the shorter of
// the fixed and the scientific notation, the fixed one on a tie; whole numbers beyond 2^53 take an
// exponent. These are the bytes std::to_chars gives, also where the C++ library has none for
// floating point (macOS before 13.3), so that the file does not change with the library.
TEST(CenterStateTest, NumbersAreWrittenInTheirShortestFormThatReadsBack) {
  struct Case {
    double value;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {0.1, "0.1"},
      {-0.125, "-0.125"},
      {1.0 / 3.0, "0.3333333333333333"},
      {0.1 + 0.2, "0.30000000000000004"},
      {123456.789, "123456.789"},
      {0.001, "0.001"},      // as long as 1e-03: the fixed form
      {0.0001, "1e-04"},     // shorter than 0.0001
      {0.00012, "0.00012"},  // as long as 1.2e-04
      {1.5e-7, "1.5e-07"},   // at least two exponent digits
      {4503599627370495.5, "4503599627370495.5"},
      {9007199254740994.0, "9.007199254740994e+15"},  // whole, beyond 2^53
      {1e300, "1e+300"},
      {-1.7976931348623157e308, "-1.7976931348623157e+308"},
      {5e-324, "5e-324"},
      // 2^-1017: the closest 17-digit form (7.1202363472230444e-307) is not the shortest; a
      // power of two stands for more values above it than below.
      {std::ldexp(1.0, -1017), "7.120236347223045e-307"},
      {-std::ldexp(1.0, -1017), "-7.120236347223045e-307"},
      {1.5, "1.5"},
      {86400.0, "86400"},
      {-0.0, "0"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(writtenNumber(cases[i].value), cases[i].expected) << "case " << i;
  }
}

#if !defined(__APPLE__)
// Where the C++ library has floating-point std::to_chars (not on macOS before 13.3), the bytes
// are compared with it over every power of two, its neighbours and random values, and each
// number reads back as itself.
TEST(CenterStateTest, NumbersAreWrittenAsToCharsWritesThem) {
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
    const std::string written = writtenNumber(value);
    if (written != reference(value) || std::strtod(written.c_str(), nullptr) != value) {
      if (++differences <= 10) {
        ADD_FAILURE() << "value " << reference(value) << " written as " << written;
      }
    }
  }
  EXPECT_EQ(differences, 0) << "of " << values.size() << " values";
}
#endif

TEST(CenterStateTest, AbsentMembersTakeDefaultsAndOtherUserInfoValuesReadAsNull) {
  ErrorOr<CenterState> parsed = parseCenterState(R"({
    "unknown": [1, 2],
    "pending": [{"identifier": "a", "interval": 5, "fireAt": 9,
                 "userInfo": {"list": [1], "map": {"x": 1}, "n": 7, "s": "t", "b": true}}]
  })");
  ASSERT_TRUE(parsed.ok()) << parsed.error().description;
  const CenterState& state = parsed.value();
  EXPECT_EQ(state.authorizationStatus, kAuthorizationNotDetermined);
  EXPECT_EQ(state.promptAnswer, PromptAnswer::kAllow);
  ASSERT_EQ(state.pending.size(), 1u);
  const NotificationRequest& request = state.pending[0].request;
  EXPECT_EQ(request.trigger.timeInterval, 5.0);
  EXPECT_EQ(state.pending[0].fireAtMs, 9);
  EXPECT_EQ(request.content.userInfo,
            (UserInfo{{"list", nullptr}, {"map", nullptr}, {"n", 7.0}, {"s", "t"}, {"b", true}}));
  EXPECT_TRUE(state.delivered.empty());
  EXPECT_TRUE(state.responses.empty());
}

TEST(CenterStateTest, MalformedStateNamesTheProblem) {
  struct Case {
    const char* json;
    const char* expected;
  } cases[] = {
      {"{\"pending\": [", "not valid JSON"},
      {"", "not valid JSON"},
      {"[]", "not a JSON object"},
      {R"({"authorizationStatus": "2"})", R"("authorizationStatus" is not an integer)"},
      {R"({"promptAnswer": "maybe"})", R"("promptAnswer" is not "allow", "deny" or "never")"},
      {R"({"promptAnswer": ""})", R"("promptAnswer" is not "allow")"},
      {R"({"pending": 5})", R"("pending" is not an array)"},
      {R"({"delivered": [{}, 3]})", R"("delivered"[1] is not an object)"},
      {R"({"pending": [{}, {"fireAt": 1.5}]})", R"("pending"[1]."fireAt" is not an integer)"},
      {R"({"pending": [{"sound": 1}]})", R"("pending"[0]."sound" is not a boolean)"},
      {R"({"pending": [{"userInfo": []}]})", R"("pending"[0]."userInfo" is not an object)"},
      {R"({"delivered": [{"presentationOptions": -1}]})",
       R"("delivered"[0]."presentationOptions" is not an unsigned integer)"},
      {R"({"delivered": [{"desktopHandled": 1}]})",
       R"("delivered"[0]."desktopHandled" is not a boolean)"},
      {R"({"responses": [{"id": 1}]})", R"("responses"[0]."id" is not a string)"},
      {R"({"responses": [{"notification": {"title": 1}}]})",
       R"("responses"[0]."notification"."title" is not a string)"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    ErrorOr<CenterState> parsed = parseCenterState(cases[i].json);
    ASSERT_FALSE(parsed.ok()) << "case " << i;
    EXPECT_EQ(parsed.error().domain, kCenterStateErrorDomain) << "case " << i;
    EXPECT_THAT(parsed.error().description, HasSubstr(cases[i].expected)) << "case " << i;
  }
}

}  // namespace
}  // namespace quorvel
