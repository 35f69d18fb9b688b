#include "platform/local/center_state_json.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "base/json_text.h"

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
  state.categories = {
      {"quorvel.reminder", {{"snooze-1h", "In 1 hour"}, {"x", "\"Later\" \xC3\xA9"}}},
      {"empty", {}}};

  StoredNotification pending;
  pending.request.identifier = std::string("quorvel.\"a\\b\"\n\x01\xC3\xA9") + std::string(1, '\0');
  pending.request.content = NotificationContent{
      "Title \xF0\x9F\x94\x94",
      "Body\ttext",
      true,
      "thread/1",
      UserInfo{{"deepLink", std::string("com.tamberlo.quorvel://notification/a")},
               {"flag", false},
               {"count", 42.0},
               {"ratio", -0.125},
               {"huge", 1e300},
               {"none", nullptr}},
      "quorvel.reminder"};
  pending.request.trigger = TimeIntervalTrigger{1.5, false};
  pending.fireAtMs = kMax;
  state.pending.push_back(pending);

  StoredNotification delivered = entry("d", kMin);
  delivered.request.trigger.timeInterval = 86400.0;
  delivered.presentationOptions = 26;
  delivered.desktopStatus = DesktopStatus::kHandled;
  state.delivered.push_back(delivered);
  state.delivered.push_back(entry("e", 0));
  // Every desktop status, a place with the largest id.
  for (DesktopStatus status :
       {DesktopStatus::kWaiting, DesktopStatus::kShown, DesktopStatus::kExpired}) {
    StoredNotification seen = entry("s" + std::to_string(static_cast<int>(status)), 7);
    seen.desktopStatus = status;
    if (status == DesktopStatus::kShown) {
      seen.desktopPlace = DesktopPlace{"2f5c0ab1e3d24c5f9e0e0b1a8c6d7e41", ":1.42", 4294967295u};
    }
    state.delivered.push_back(seen);
  }
  state.desktopLimit = DesktopLimit{"2f5c0ab1e3d24c5f9e0e0b1a8c6d7e41", ":1.42", 3};

  state.responses.push_back(StoredResponse{"r1", kDefaultActionIdentifier, delivered});
  state.responses.push_back(StoredResponse{"r2", "custom", pending, std::string(32, 'c')});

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

// Numbers in the file are written as appendJsonNumber writes them (base/json_text.h), so that the
// file's bytes do not change with the C++ library.
TEST(CenterStateTest, NumbersAreWrittenInTheirShortestFormThatReadsBack) {
  const double values[] = {0.1 + 0.2, 0.0001, 9007199254740994.0, -0.0,
                           std::numeric_limits<double>::quiet_NaN()};
  for (std::size_t i = 0; i < std::size(values); ++i) {
    std::string expected;
    appendJsonNumber(expected, values[i]);
    EXPECT_EQ(writtenNumber(values[i]), expected) << "case " << i;
  }
}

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
  // A file of an earlier version: no categories, and its entries name none.
  EXPECT_TRUE(state.categories.empty());
  EXPECT_EQ(request.content.categoryIdentifier, "");
}

// The desktop status across versions: a file of an earlier version, which knew only
// "desktopHandled", reads as it did (shown or passed over: handled; else unseen); a word of a
// later version falls back to that flag; and what this version writes tells an earlier one not to
// show again what is on the desktop or expired, and to show what waits.
TEST(CenterStateTest, DesktopStatusReadsAcrossVersions) {
  struct Case {
    const char* members;
    DesktopStatus status;
  } reads[] = {
      {"", DesktopStatus::kUnseen},
      {R"(, "desktopHandled": false)", DesktopStatus::kUnseen},
      {R"(, "desktopHandled": true)", DesktopStatus::kHandled},
      {R"(, "desktop": "waiting")", DesktopStatus::kWaiting},
      {R"(, "desktop": "shown", "desktopHandled": true)", DesktopStatus::kShown},
      {R"(, "desktop": "expired", "desktopHandled": true)", DesktopStatus::kExpired},
      {R"(, "desktop": "snoozed-on-desk", "desktopHandled": true)", DesktopStatus::kHandled},
      {R"(, "desktop": "snoozed-on-desk")", DesktopStatus::kUnseen},
  };
  for (std::size_t i = 0; i < std::size(reads); ++i) {
    const std::string text =
        std::string(R"({"delivered": [{"identifier": "a", "fireAt": 1)") + reads[i].members + "}]}";
    ErrorOr<CenterState> parsed = parseCenterState(text);
    ASSERT_TRUE(parsed.ok()) << "case " << i << ": " << parsed.error().description;
    EXPECT_EQ(parsed.value().delivered.at(0).desktopStatus, reads[i].status) << "case " << i;
    EXPECT_FALSE(parsed.value().desktopLimit.has_value()) << "case " << i;
  }

  struct Written {
    DesktopStatus status;
    bool handledForEarlierVersions;
  } written[] = {
      {DesktopStatus::kUnseen, false}, {DesktopStatus::kWaiting, false},
      {DesktopStatus::kShown, true},   {DesktopStatus::kExpired, true},
      {DesktopStatus::kHandled, true},
  };
  for (const Written& each : written) {
    CenterState state;
    state.delivered.push_back(entry("a", 1));
    state.delivered[0].desktopStatus = each.status;
    const std::string text = serializeCenterState(state);
    EXPECT_EQ(text.find(R"("desktopHandled":true)") != std::string::npos,
              each.handledForEarlierVersions)
        << text;
  }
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
      {R"({"delivered": [{"desktop": 1}]})", R"("delivered"[0]."desktop" is not a string)"},
      {R"({"delivered": [{"desktop": "shown", "desktopPlace": []}]})",
       R"("delivered"[0]."desktopPlace" is not an object)"},
      {R"({"delivered": [{"desktop": "shown", "desktopPlace": {"id": 4294967296}}]})",
       R"("delivered"[0]."desktopPlace"."id" is not an unsigned 32-bit integer)"},
      {R"({"desktopLimit": {"keeps": -3}})",
       R"("desktopLimit"."keeps" is not an unsigned 32-bit integer)"},
      {R"({"responses": [{"id": 1}]})", R"("responses"[0]."id" is not a string)"},
      {R"({"responses": [{"id": "r", "holder": 7}]})",
       R"("responses"[0]."holder" is not a string)"},
      {R"({"pending": [{"categoryIdentifier": 1}]})",
       R"("pending"[0]."categoryIdentifier" is not a string)"},
      {R"({"categories": {}})", R"("categories" is not an array)"},
      {R"({"categories": [{"actions": [{"title": true}]}]})",
       R"("categories"[0]."actions"[0]."title" is not a string)"},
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
