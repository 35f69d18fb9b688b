#include "app/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel {
namespace {

TEST(CommandLineTest, OnlyALoneHelpOrVersionIsAnsweredAtOnce) {
  struct Case {
    std::vector<std::string> arguments;
    const char* beginsWith;  // null: no answer, the agent runs as usual
  } cases[] = {
      {{"/agent", "--help"}, "usage: quorvel-notifications OPERATION INPUT OUTPUT"},
      {{"/agent", "-h"}, "usage: quorvel-notifications OPERATION INPUT OUTPUT"},
      {{"/agent", "--version"}, "quorvel-notifications 0."},
      // Response-wait mode keeps every other short argument vector, the system's own included.
      {{"/agent"}, nullptr},
      {{"/agent", "-psn_0_12345"}, nullptr},
      {{"/agent", "--HELP"}, nullptr},
      {{"/agent", "--help", "extra"}, nullptr},
      {{"/agent", "--version", "in", "out"}, nullptr},
      {{"/agent", "status", "--help", "out"}, nullptr},
  };
  for (const Case& c : cases) {
    std::optional<std::string> answer = immediateAnswer(c.arguments);
    const std::string name = c.arguments.size() > 1 ? c.arguments[1] : "(none)";
    if (c.beginsWith == nullptr) {
      EXPECT_EQ(answer, std::nullopt) << name;
    } else {
      ASSERT_TRUE(answer.has_value()) << name;
      EXPECT_TRUE(answer->starts_with(c.beginsWith)) << *answer;
      EXPECT_TRUE(answer->ends_with("\n")) << name;
    }
  }
}

}  // namespace
}  // namespace quorvel
