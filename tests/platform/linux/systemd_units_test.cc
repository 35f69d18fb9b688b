#include "platform/linux/systemd_units.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace quorvel {
namespace {

using ::quorvel::testing::readFileOrDie;

std::string golden(const char* name) {
  return readFileOrDie(std::string(QUORVEL_TEST_DATA_DIR "/systemd/") + name);
}

TEST(SystemdUnitsTest, MatchesTheGoldenFiles) {
  struct Case {
    std::string launcher;
    const char* service;
  };
  const std::vector<Case> cases = {
      {"/usr/lib/quorvel/quorvel", "plain.service"},
      {"/home/zo\xC3\xAB/R&D 100% ; tools/%h/quorvel", "escaped.service"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE("case " + std::to_string(i) + ": " + cases[i].service);
    const ErrorOr<SystemdUnitFiles> units = refreshUnitFiles(cases[i].launcher);
    ASSERT_TRUE(units) << units.error().description;
    EXPECT_EQ(units.value().service, golden(cases[i].service));
    EXPECT_EQ(units.value().timer, golden("refresh.timer"));
  }
  EXPECT_EQ(refreshServiceName(), "com.tamberlo.quorvel.notification-refresh.service");
  EXPECT_EQ(refreshTimerName(), "com.tamberlo.quorvel.notification-refresh.timer");
}

// Whatever the path holds, it stays one quoted word of ExecStart, or it is refused with the
// reason: nothing in it can add a word, a command or a specifier.
TEST(SystemdUnitsTest, QuotesTheProgramOrRefusesWhatSystemdCannotCarry) {
  struct Case {
    std::string program;
    std::string word;  // empty: refused
    std::string reason = "";
  };
  const std::vector<Case> cases = {
      {"/opt/quorvel/quorvel", "\"/opt/quorvel/quorvel\""},
      {"/opt/two words/q", "\"/opt/two words/q\""},
      {"/opt/a ; /bin/rm -rf ~", "\"/opt/a ; /bin/rm -rf ~\""},
      {"/opt/%h/%%/%", "\"/opt/%%h/%%%%/%%\""},
      {"/opt/-@+!/q", "\"/opt/-@+!/q\""},
      {"/opt/\xE6\x97\xA5\xE6\x9C\xAC/q", "\"/opt/\xE6\x97\xA5\xE6\x9C\xAC/q\""},
      {"", "", "the path is not absolute"},
      {"opt/q", "", "the path is not absolute"},
      {"-/opt/q", "", "the path is not absolute"},
      {"/opt/\xFF/q", "", "the path is not UTF-8"},
      {"/opt/a\nExecStartPre=/bin/evil", "", "the path holds a control character"},
      {"/opt/tab\there", "", "the path holds a control character"},
      {"/opt/del\x7F", "", "the path holds a control character"},
      {std::string("/opt/nul\0x", 10), "", "the path holds a control character"},
      {"/opt/\"quoted\"", "", "the path holds \""},
      {"/opt/it's", "", "the path holds '"},
      {"/opt/back\\slash", "", "the path holds \\"},
      {"/opt/$HOME/q", "", "the path holds $"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE("case " + std::to_string(i) + ": " + cases[i].program);
    const ErrorOr<std::string> word = systemdExecProgram(cases[i].program);
    if (cases[i].word.empty()) {
      ASSERT_FALSE(word) << word.value();
      EXPECT_EQ(word.error().description.rfind(cases[i].reason, 0), 0u) << word.error().description;
      EXPECT_FALSE(refreshUnitFiles(cases[i].program));
    } else {
      ASSERT_TRUE(word) << word.error().description;
      EXPECT_EQ(word.value(), cases[i].word);
    }
  }
}

}  // namespace
}  // namespace quorvel
