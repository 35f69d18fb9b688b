#include "platform/local/center_state.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "base/time.h"

namespace quorvel {
namespace {

using ::testing::ElementsAre;

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

StoredNotification entry(std::string identifier, std::int64_t fireAtMs) {
  StoredNotification stored;
  stored.request.identifier = std::move(identifier);
  stored.fireAtMs = fireAtMs;
  return stored;
}

std::vector<std::string> identifiers(const std::vector<StoredNotification>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.request.identifier);
  return out;
}

TEST(CenterStateTest, AuthorizationWordsNameTheStatusesAndNothingElse) {
  struct Case {
    std::int64_t status;
    const char* name;  // nullptr: none
  } cases[] = {
      {kAuthorizationNotDetermined, "not-determined"},
      {kAuthorizationDenied, "denied"},
      {kAuthorizationAuthorized, "authorized"},
      {kAuthorizationProvisional, "provisional"},
      {-1, nullptr},
      {4, nullptr},
      {kMin, nullptr},
      {kMax, nullptr},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    std::optional<std::string_view> name = authorizationName(cases[i].status);
    if (!cases[i].name) {
      EXPECT_FALSE(name) << "case " << i;
      continue;
    }
    EXPECT_EQ(name, cases[i].name) << "case " << i;
    EXPECT_EQ(parseAuthorizationName(cases[i].name), cases[i].status) << "case " << i;
  }
  for (const char* other : {"", "Denied", "authorised", "denied ", "2"}) {
    EXPECT_FALSE(parseAuthorizationName(other)) << other;
  }
}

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
  EXPECT_EQ(millisecondsFromSeconds(1.0005), 1001);
  EXPECT_EQ(millisecondsFromSeconds(1e300), kMax);
  EXPECT_EQ(millisecondsFromSeconds(-1e300), kMin);
  EXPECT_EQ(millisecondsFromSeconds(std::nan("")), 0);
}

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
  EXPECT_EQ(state.delivered.back(), entry("b", 200));
}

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

}  // namespace
}  // namespace quorvel
