#include "platform/local/click.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/local/center_store.h"
#include "platform/posix/file_system_posix.h"
#include "platform/posix/spawn.h"
#include "tests/support/fakes.h"
#include "tests/support/temp_dir.h"

namespace quorvel {
namespace {

using ::quorvel::testing::readFileOrDie;
using ::quorvel::testing::writeFileOrDie;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;

class ClickTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An agent that records that it ran, and with which arguments.
    writeFileOrDie(agent_, "#!/bin/sh\necho \"ran with $#\" > '" + dir_.file("ran") + "'\n");
    ASSERT_EQ(chmod(agent_.c_str(), 0755), 0);
    StoredNotification entry;
    entry.request.identifier = "quorvel.a";
    entry.request.content.userInfo["deepLink"] = std::string("com.tamberlo.quorvel://x");
    entry.fireAtMs = 1'700'000'000'000;
    ASSERT_TRUE(store_.update([&](CenterState& state) {
      state.delivered.push_back(entry);
      return true;
    }));
  }

  ErrorOr<ClickOutcome> click(const std::string& identifier, const std::string& agent) {
    return recordClickAndStartAgent(
        [this](const std::function<bool(CenterState&)>& change) { return store_.update(change); },
        [&](const CenterState& state) -> const StoredNotification* {
          for (const StoredNotification& entry : state.delivered) {
            if (entry.request.identifier == identifier) return &entry;
          }
          return nullptr;
        },
        agent);
  }

  CenterState state() {
    CenterState seen;
    EXPECT_TRUE(store_.update([&](CenterState& now) {
      seen = now;
      return false;
    }));
    return seen;
  }

  testing::TempDir dir_;
  PosixFileSystem files_;
  testing::SettableClock clock_;
  CenterStore store_{dir_.file("state"), files_, clock_};
  const std::string agent_ = dir_.file("agent");
};

TEST_F(ClickTest, RecordsTheResponseThenStartsTheAgentWithoutArguments) {
  ErrorOr<ClickOutcome> clicked = click("quorvel.a", agent_);
  ASSERT_TRUE(clicked) << clicked.error().description;
  EXPECT_TRUE(clicked.value().recorded);
  ASSERT_TRUE(clicked.value().agent) << clicked.value().agent.error().description;
  ErrorOr<int> ended = waitForChild(clicked.value().agent.value(), agent_);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended.value(), 0);
  EXPECT_EQ(readFileOrDie(dir_.file("ran")), "ran with 0\n");

  const CenterState after = state();
  ASSERT_THAT(after.responses, SizeIs(1));
  EXPECT_EQ(after.responses[0].actionIdentifier, kDefaultActionIdentifier);
  EXPECT_EQ(after.responses[0].notification, after.delivered.at(0));
  EXPECT_FALSE(after.responses[0].id.empty());
}

TEST_F(ClickTest, NothingFoundRecordsNothingAndStartsNothing) {
  ErrorOr<ClickOutcome> clicked = click("quorvel.other", agent_);
  ASSERT_TRUE(clicked);
  EXPECT_FALSE(clicked.value().recorded);
  EXPECT_FALSE(clicked.value().agent);
  EXPECT_THAT(state().responses, IsEmpty());
  EXPECT_FALSE(files_.fileExists(dir_.file("ran")));
}

TEST_F(ClickTest, AnAgentThatCannotStartLeavesTheResponseRecorded) {
  ErrorOr<ClickOutcome> clicked = click("quorvel.a", dir_.file("no-agent"));
  ASSERT_TRUE(clicked);
  EXPECT_TRUE(clicked.value().recorded);
  ASSERT_FALSE(clicked.value().agent);
  EXPECT_THAT(clicked.value().agent.error().description, HasSubstr("cannot run"));
  EXPECT_THAT(state().responses, SizeIs(1)) << "the next agent run takes it";
}

TEST_F(ClickTest, AStateThatCannotBeSavedIsAnErrorAndStartsNothing) {
  const Error refused{"test", 1, "the state folder is refused"};
  ErrorOr<ClickOutcome> clicked = recordClickAndStartAgent(
      [&](const std::function<bool(CenterState&)>&) -> Status { return refused; },
      [](const CenterState&) -> const StoredNotification* { return nullptr; }, agent_);
  ASSERT_FALSE(clicked);
  EXPECT_EQ(clicked.error(), refused);
  EXPECT_FALSE(files_.fileExists(dir_.file("ran")));
}

}  // namespace
}  // namespace quorvel
