#include "platform/launchd/launch_agent_plist.h"

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <optional>
#include <string>
#include <vector>

#include "refresh/refresh_job.h"
#include "tests/support/temp_dir.h"

namespace quorvel {
namespace {

using ::quorvel::testing::readFileOrDie;

// Parses the job with libplist and checks it holds exactly the five entries of the job.
void expectJobFor(const std::string& bytes, const std::string& launcher) {
  plist_t root = nullptr;
  plist_from_xml(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &root);
  ASSERT_NE(root, nullptr);
  ASSERT_EQ(plist_get_node_type(root), PLIST_DICT);
  EXPECT_EQ(plist_dict_get_size(root), 5u);
  auto text = [](plist_t node) {
    std::uint64_t length = 0;
    const char* value = node && plist_get_node_type(node) == PLIST_STRING
                            ? plist_get_string_ptr(node, &length)
                            : nullptr;
    return value ? std::string(value, length) : std::string("<not a string>");
  };
  EXPECT_EQ(text(plist_dict_get_item(root, "Label")), kRefreshJobLabel);
  EXPECT_EQ(text(plist_dict_get_item(root, "ProcessType")), "Background");
  plist_t interval = plist_dict_get_item(root, "StartInterval");
  ASSERT_EQ(plist_get_node_type(interval), PLIST_UINT);
  std::uint64_t seconds = 0;
  plist_get_uint_val(interval, &seconds);
  EXPECT_EQ(seconds, 900u);
  plist_t lowPriority = plist_dict_get_item(root, "LowPriorityIO");
  ASSERT_EQ(plist_get_node_type(lowPriority), PLIST_BOOLEAN);
  std::uint8_t flag = 0;
  plist_get_bool_val(lowPriority, &flag);
  EXPECT_TRUE(flag);
  plist_t arguments = plist_dict_get_item(root, "ProgramArguments");
  ASSERT_EQ(plist_get_node_type(arguments), PLIST_ARRAY);
  ASSERT_EQ(plist_array_get_size(arguments), 2u);
  EXPECT_EQ(text(plist_array_get_item(arguments, 0)), launcher);
  EXPECT_EQ(text(plist_array_get_item(arguments, 1)), "--refresh-notifications");
  plist_free(root);
}

TEST(LaunchAgentPropertyListTest, MatchesTheGoldenFiles) {
  struct Case {
    std::string launcher;
    const char* golden;
  };
  const std::vector<Case> cases = {
      {"/Applications/Quorvel.app/Contents/MacOS/Quorvel", "plain.plist"},
      {"/Users/zoë/R&D <tools>/x</string><key>RunAtLoad</key><true/>/Quorvel.app/Contents/MacOS/"
       "Quorvel",
       "escaped.plist"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE("case " + std::to_string(i) + ": " + cases[i].golden);
    const std::string golden =
        readFileOrDie(std::string(QUORVEL_TEST_DATA_DIR "/launch_agent/") + cases[i].golden);
    EXPECT_EQ(launchAgentPropertyList(cases[i].launcher), golden);
  }
}

TEST(LaunchAgentPropertyListTest, AnyPathStaysTheFirstProgramArgumentAndAddsNoKeys) {
  const std::vector<std::string> launchers = {
      "/Applications/Quorvel.app/Contents/MacOS/Quorvel",
      "/a/</string></array><key>RunAtLoad</key><true/><key>X</key><array><string>/b",
      "/a/]]>&amp;&#38;&lt;'\"/Quorvel",
      "/a/<!-- x -->/<![CDATA[y]]>/Quorvel",
      "/Users/Zoë/日本語/🙂/Quorvel",
      "/a/tab\there/line\nfeed/Quorvel",
  };
  for (std::size_t i = 0; i < launchers.size(); ++i) {
    SCOPED_TRACE("case " + std::to_string(i) + ": " + launchers[i]);
    const std::optional<std::string> job = launchAgentPropertyList(launchers[i]);
    ASSERT_TRUE(job.has_value());
    expectJobFor(*job, launchers[i]);
    EXPECT_EQ(launchAgentPropertyList(launchers[i]), job) << "not stable";
  }
}

TEST(LaunchAgentPropertyListTest, PathsThatXmlCannotCarryCannotBeSerialised) {
  const std::vector<std::string> launchers = {
      std::string("/a/\0/Quorvel", 12),
      "/a/\x01/Quorvel",
      "/a/\x1b[31m/Quorvel",
      "/a/\x1f/Quorvel",
      "/a/\xff/Quorvel",          // not UTF-8
      "/a/\xc3/Quorvel",          // truncated sequence
      "/a/\xc0\xaf/Quorvel",      // overlong "/"
      "/a/\xed\xa0\x80/Quorvel",  // surrogate
      "/a/\xef\xbf\xbe/Quorvel",  // U+FFFE
      "/a/\xef\xbf\xbf/Quorvel",  // U+FFFF
  };
  for (std::size_t i = 0; i < launchers.size(); ++i) {
    EXPECT_EQ(launchAgentPropertyList(launchers[i]), std::nullopt) << "case " << i;
  }
}

}  // namespace
}  // namespace quorvel
