/*
 * Tests the stored notification-centre state. Serializing and parsing must round-trip every field,
 * and malformed JSON must be refused with a path to the bad member. Fire times are rounded and
 * clamped to the int64 range, due requests move to delivered in fire order, and only valid UTF-8
 * is storable. The CenterStore tests run over a real temporary folder. Each access goes through
 * update, whose callback returns whether to write. A missing file reads as the empty state, a
 * corrupt one is renamed aside under a name built from the clock, and an unreadable path makes
 * update fail before the callback runs.
 */
#include "platform/local/center_state.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "platform/local/center_store.h"
#include "platform/posix/file_system_posix.h"
#include "tests/support/temp_dir.h"

namespace quorvel {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The ends of the millisecond range; fire times saturate at these instead of overflowing.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// Sets only the identifier and fire time and leaves every other field at its default, so comparing
// against it also checks that the other fields were left alone.
StoredNotification entry(std::string identifier, std::int64_t fireAtMs) {
  StoredNotification stored;
  stored.request.identifier = std::move(identifier);
  stored.fireAtMs = fireAtMs;
  return stored;
}

// Reduces entries to their identifiers, so ElementsAre can check their order.
std::vector<std::string> identifiers(const std::vector<StoredNotification>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.request.identifier);
  return out;
}

// Fixed at 1700000000.25 seconds. The corrupt-file test expects the aside name to carry
// 1700000000, so the fraction does not appear in it.
class FixedClock final : public Clock {
 public:
  double secondsSinceEpoch() override { return 1700000000.25; }
};

TEST(CenterStateTest, RoundTripKeepsEveryValue) {
  CenterState state;
  state.authorizationStatus = kAuthorizationProvisional;
  state.promptAnswer = PromptAnswer::kNever;

  StoredNotification pending;
  // Quotes, a backslash, a line feed, a control byte, non-ASCII bytes and a trailing NUL together
  // exercise each kind of escaping the JSON writer must do.
  pending.request.identifier = std::string("quorvel.\"a\\b\"\n\x01\xC3\xA9") + std::string(1, '\0');
  // The user info holds one value of each kind the state keeps: string, boolean, whole, negative
  // fractional and very large numbers, and null.
  pending.request.content = NotificationContent{
      "Title \xF0\x9F\x94\x94", "Body\ttext", true, "thread/1",
      UserInfo{{"deepLink", std::string("com.tamberlo.quorvel://notification/a")},
               {"flag", false},
               {"count", 42.0},
               {"ratio", -0.125},
               {"huge", 1e300},
               {"none", nullptr}}};
  pending.request.trigger = TimeIntervalTrigger{1.5, false};
  // kMax here and kMin below check that the int64 extremes survive the text form exactly and do
  // not pass through a double.
  pending.fireAtMs = kMax;
  state.pending.push_back(pending);

  StoredNotification delivered = entry("d", kMin);
  delivered.request.trigger.timeInterval = 86400.0;
  delivered.presentationOptions = 26;
  state.delivered.push_back(delivered);
  state.delivered.push_back(entry("e", 0));

  state.responses.push_back(StoredResponse{"r1", kDefaultActionIdentifier, delivered});
  state.responses.push_back(StoredResponse{"r2", "custom", pending});

  // Equality proves the round trip. Serializing the parsed value must give the same text again, so
  // the output depends only on the state.
  std::string text = serializeCenterState(state);
  ErrorOr<CenterState> parsed = parseCenterState(text);
  ASSERT_TRUE(parsed.ok()) << parsed.error().description << "\n" << text;
  EXPECT_EQ(parsed.value(), state) << text;
  EXPECT_EQ(serializeCenterState(parsed.value()), text);
}

// An unknown top-level member is ignored. In user info, an array or object becomes null, and a
// number reads back as a double.
TEST(CenterStateTest, AbsentMembersTakeDefaultsAndOtherUserInfoValuesReadAsNull) {
  ErrorOr<CenterState> parsed = parseCenterState(R"({
    "unknown": [1, 2],
    "pending": [{"identifier": "a", "interval": 5, "fireAt": 9,
                 "userInfo": {"list": [1], "map": {"x": 1}, "n": 7, "s": "t", "b": true}}]
  })");
  ASSERT_TRUE(parsed.ok()) << parsed.error().description;
  const CenterState& state = parsed.value();
  // The defaults that a missing member takes.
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

// Each message names the failing member by its path, for example "pending"[1]."fireAt". Empty text
// counts as invalid JSON. The empty promptAnswer row matches only a prefix of the same message.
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
      {R"({"responses": [{"id": 1}]})", R"("responses"[0]."id" is not a string)"},
      {R"({"responses": [{"notification": {"title": 1}}]})",
       R"("responses"[0]."notification"."title" is not a string)"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    ErrorOr<CenterState> parsed = parseCenterState(cases[i].json);
    ASSERT_FALSE(parsed.ok()) << "case " << i;
    // Every parse failure carries the centre-state domain, whatever the member.
    EXPECT_EQ(parsed.error().domain, kCenterStateErrorDomain) << "case " << i;
    EXPECT_THAT(parsed.error().description, HasSubstr(cases[i].expected)) << "case " << i;
  }
}

// The fire time is the add time plus the interval in milliseconds, rounded to the nearest
// millisecond. For example, 1000 + 0.0004 s gives 1000 and 1000 + 0.0006 s gives 1001. The sum
// saturates, so kMax - 10 plus 1000 stays kMax. Infinity gives kMax, while NaN and negative
// intervals add nothing.
TEST(CenterStateTest, FireTimeRoundsAndClamps) {
  struct Case {
    std::int64_t addedMs;
    double interval;
    std::int64_t expected;
  } cases[] = {
      {1000, 1.0, 2000},          {1000, 0.0004, 1000},
      {1000, 0.0006, 1001},       {-5000, 2.0, -3000},
      {1000, 1e300, kMax},        {kMax - 10, 1.0, kMax},
      {kMin, 1.0, kMin + 1000},   {1000, std::numeric_limits<double>::infinity(), kMax},
      {1000, std::nan(""), 1000}, {1000, -3.0, 1000},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(fireTimeMs(cases[i].addedMs, cases[i].interval), cases[i].expected) << "case " << i;
  }
  // 1.0005 s is 1000.5 ms, which rounds up to 1001. Conversion saturates at both ends, and NaN
  // becomes 0.
  EXPECT_EQ(millisecondsFromSeconds(1.0005), 1001);
  EXPECT_EQ(millisecondsFromSeconds(1e300), kMax);
  EXPECT_EQ(millisecondsFromSeconds(-1e300), kMin);
  EXPECT_EQ(millisecondsFromSeconds(std::nan("")), 0);
}

// At 200, the entries firing at 100, 150 and 200 are due, so a fire time equal to now counts. They
// come back sorted by fire time. The older delivered "b" is dropped and the new one is appended
// after "x".
TEST(CenterStateTest, DeliversDueRequestsInFireOrderReplacingDeliveredOnes) {
  CenterState state;
  state.pending = {entry("late", 300), entry("b", 200), entry("a", 100), entry("now", 150)};
  StoredNotification old = entry("b", 50);
  old.presentationOptions = 26;
  state.delivered = {old, entry("x", 10)};

  std::vector<StoredNotification> due = deliverDueRequests(state, 200);

  EXPECT_THAT(identifiers(due), ElementsAre("a", "now", "b"));
  EXPECT_THAT(identifiers(state.pending), ElementsAre("late"));
  EXPECT_THAT(identifiers(state.delivered), ElementsAre("x", "a", "now", "b"));
  // The new "b" has default presentationOptions, which shows that the old entry was replaced, not
  // merged.
  EXPECT_EQ(state.delivered.back(), entry("b", 200));
}

// Invalid UTF-8 in any of six places (identifier, title, body, thread identifier, a user-info key
// or the deep link) makes the request unstorable. A NUL byte is valid UTF-8, so it is accepted.
TEST(CenterStateTest, OnlyValidUtf8IsStorable) {
  const std::string bad = "\xC3\x28";
  std::vector<NotificationRequest> requests(6);
  requests[0].identifier = bad;
  requests[1].content.title = bad;
  requests[2].content.body = bad;
  requests[3].content.threadIdentifier = bad;
  requests[4].content.userInfo[bad] = true;
  requests[5].content.userInfo["deepLink"] = bad;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    EXPECT_FALSE(isStorable(requests[i])) << "case " << i;
  }
  NotificationRequest good;
  good.identifier = "quorvel.\xE2\x82\xAC";
  good.content.userInfo["deepLink"] = std::string("\0x", 2);
  EXPECT_TRUE(isStorable(good));
}

// store_ is declared last because it refers to temp_, files_ and clock_, which must be constructed
// before it.
class CenterStoreTest : public ::testing::Test {
 protected:
  testing::TempDir temp_;
  PosixFileSystem files_;
  FixedClock clock_;
  CenterStore store_{temp_.file("state"), files_, clock_};

  // The state that an access sees; the access changes nothing.
  CenterState stateSeen() {
    CenterState seen;
    seen.authorizationStatus = 99;
    EXPECT_TRUE(store_.update([&](CenterState& state) {
      seen = state;
      return false;
    }));
    return seen;
  }
};

// Reading creates no file. The first real change writes one readable and writable by its owner
// only.
TEST_F(CenterStoreTest, MissingFileReadsEmptyAndIsOnlyWrittenOnChange) {
  EXPECT_EQ(stateSeen(), CenterState{});
  EXPECT_FALSE(files_.fileExists(store_.statePath()));

  ASSERT_TRUE(store_.update([](CenterState& state) {
    state.authorizationStatus = kAuthorizationDenied;
    return true;
  }));
  ErrorOr<CenterState> stored = parseCenterState(testing::readFileOrDie(store_.statePath()));
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(stored.value().authorizationStatus, kAuthorizationDenied);
  EXPECT_EQ(std::filesystem::status(store_.statePath()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// The parse fails at "soon". Because the aside name for this clock second is already taken, "-1"
// is appended and the earlier file is not overwritten. The state file is moved aside and, since
// the access wrote nothing, not recreated.
TEST_F(CenterStoreTest, CorruptFileIsKeptAsideAndTheCentreStartsEmpty) {
  const std::string corrupt = R"({"authorizationStatus": 2, "pending": [{"fireAt": "soon"}]})";
  testing::makeDirsOrDie(store_.directory());
  testing::writeFileOrDie(store_.statePath(), corrupt);
  const std::string aside = store_.statePath() + ".corrupt-1700000000";
  testing::writeFileOrDie(aside, "an earlier one");

  EXPECT_EQ(stateSeen(), CenterState{});
  EXPECT_EQ(testing::readFileOrDie(aside), "an earlier one");
  EXPECT_EQ(testing::readFileOrDie(aside + "-1"), corrupt);
  EXPECT_FALSE(files_.fileExists(store_.statePath()));
}

// When the state path cannot be read as a file, the callback never runs, the error names the path,
// and the folder stays where it is.
TEST_F(CenterStoreTest, UnreadableStateIsAnErrorAndChangesNothing) {
  testing::makeDirsOrDie(store_.statePath());  // a folder where the file should be
  bool ran = false;
  Status status = store_.update([&](CenterState&) {
    ran = true;
    return true;
  });
  ASSERT_FALSE(status.ok());
  EXPECT_THAT(status.error().description, HasSubstr(store_.statePath()));
  EXPECT_FALSE(ran);
  EXPECT_TRUE(std::filesystem::is_directory(store_.statePath()));
}

}  // namespace
}  // namespace quorvel
