#include "sync/notification_requests.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel {
namespace {

// Only a leading "quorvel." is taken off a pending identifier; anywhere else it stays.
TEST(NotificationRequestsTest, PendingIdentifiersLoseOnlyALeadingPrefix) {
  struct Case {
    const char* identifier;
    const char* id;
  } cases[] = {
      {"quorvel.a", "a"},
      {"quorvel.", ""},
      {"quorvel.quorvel.a", "quorvel.a"},
      {"x.quorvel.a", "x.quorvel.a"},
      {"a.quorvel.", "a.quorvel."},
      {"quorvela", "quorvela"},
      {"Quorvel.a", "Quorvel.a"},
      {"other", "other"},
  };
  std::vector<NotificationRequest> pending;
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    pending.push_back(NotificationRequest{c.identifier, {}, {}});
    expected.emplace_back(c.id);
  }
  EXPECT_EQ(pendingReminderIds(pending), expected);
}

}  // namespace
}  // namespace quorvel
