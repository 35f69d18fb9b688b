#include "platform/launchd/job_switch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "refresh/refresh_job.h"
#include "tests/support/fakes.h"

namespace quorvel {
namespace {

using ::quorvel::testing::ProcessRun;
using ::quorvel::testing::RecordingProcessRunner;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr const char* kLabel = "com.tamberlo.quorvel.notification-refresh";

// `launchctl print-disabled gui/<uid>` as macOS 11 and later print it, with the job's line in
// place of @; older launchctl writes true and false for disabled and enabled.
std::string printed(const std::string& jobLine) {
  return "disabled services = {\n"
         "\t\"com.apple.ScreenReaderUIServer\" => disabled\n"
         "\t\"com.tamberlo.quorvel.notification-refresh.old\" => disabled\n" +
         jobLine +
         "\t\"com.apple.Siri.agent\" => enabled\n"
         "}\n"
         "\n"
         "login item associations = {\n"
         "\t\"com.tamberlo.quorvel\" => (\n"
         "\t\t\"" +
         kLabel +
         "\" => disabled\n"
         "\t)\n"
         "}\n";
}

TEST(JobSwitchTest, ReadsTheJobsLineOfLaunchdsDisabledList) {
  struct Case {
    const char* name;
    std::string output;
    std::optional<bool> disabled;
  };
  const std::string job = std::string("\t\"") + kLabel + "\" => ";
  const std::vector<Case> cases = {
      {"disabled", printed(job + "disabled\n"), true},
      {"enabled", printed(job + "enabled\n"), false},
      {"disabled, as older launchctl writes it", printed(job + "true\n"), true},
      {"enabled, as older launchctl writes it", printed(job + "false\n"), false},
      {"with CR LF line ends", "disabled services = {\r\n" + job + "disabled\r\n}\r\n", true},
      // Not listed at all: launchd runs it. A longer label that begins with it, or a section
      // after the list that names it, is not its line.
      {"the whole list, without it", printed(""), false},
      {"an empty list", "disabled services = {\n}\n", false},
      {"a state it does not know", printed(job + "maybe\n"), std::nullopt},
      {"no list at all", "Unrecognized subcommand: print-disabled\n", std::nullopt},
      {"nothing printed", "", std::nullopt},
      // The output is captured up to a limit: a list cut off before its end may not have named it
      // yet; one that named it before the cut says so.
      {"cut off before its end", "disabled services = {\n\t\"com.apple.a\" => disabled\n\t\"com",
       std::nullopt},
      {"cut off after its line", "disabled services = {\n" + job + "disabled\n\t\"com", true},
      {"a line without the quotes",
       "disabled services = {\n\t" + std::string(kLabel) + " => disabled\n}\n", false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE("case " + std::to_string(i) + ": " + cases[i].name);
    EXPECT_EQ(disabledInLaunchd(cases[i].output, kLabel), cases[i].disabled);
  }
}

// Login Items' answer for a job file: switched off is "requires approval", which it also gives
// once the person has switched the job off; only that and "enabled" tell anything.
TEST(JobSwitchTest, MapsTheLoginItemsStatusOfAJobFile) {
  EXPECT_EQ(loginItemSwitch(kLoginItemEnabled).state, JobSwitchState::kOn);
  EXPECT_EQ(loginItemSwitch(kLoginItemRequiresApproval).state, JobSwitchState::kOffInLoginItems);
  for (const std::int64_t status :
       {kLoginItemNotRegistered, kLoginItemNotFound, std::int64_t{4}, std::int64_t{-1}}) {
    SCOPED_TRACE(status);
    const JobSwitchAnswer answer = loginItemSwitch(status);
    EXPECT_EQ(answer.state, JobSwitchState::kUnknown);
    EXPECT_THAT(answer.detail, HasSubstr("Login Items"));
  }
}

// The launchctl switch asks the user's gui domain, once per question, and reads the answer; a
// launchctl that fails or cannot start tells nothing.
TEST(JobSwitchTest, AsksLaunchctlForTheUsersDisabledList) {
  const std::string job = std::string("\t\"") + kLabel + "\" => ";
  struct Case {
    const char* name;
    std::string output;
    int status;
    bool startFails;
    JobSwitchState state;
    const char* detail;
  };
  const std::vector<Case> cases = {
      {"disabled", printed(job + "disabled\n"), 0, false, JobSwitchState::kOffInLaunchd, ""},
      {"not listed", printed(""), 0, false, JobSwitchState::kOn, ""},
      {"launchctl fails", "Bad request.\n", 64, false, JobSwitchState::kUnknown,
       "/opt/launchctl print-disabled gui/501: exit status 64"},
      {"launchctl cannot start", "", 0, true, JobSwitchState::kUnknown,
       "/opt/launchctl print-disabled gui/501: cannot run"},
      {"an answer that does not say", "something else\n", 0, false, JobSwitchState::kUnknown,
       "does not say whether com.tamberlo.quorvel.notification-refresh is disabled"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE("case " + std::to_string(i) + ": " + cases[i].name);
    RecordingProcessRunner runner;
    runner.setOutput(cases[i].output);
    runner.setExitStatus(cases[i].status);
    runner.setStartFails(cases[i].startFails);
    LaunchctlJobSwitch launchctl(runner, 501, "/opt/launchctl");
    const JobSwitchAnswer answer = launchctl.ask("/Users/a/Library/LaunchAgents/job.plist");
    EXPECT_EQ(answer.state, cases[i].state);
    EXPECT_THAT(answer.detail, HasSubstr(cases[i].detail));
    EXPECT_THAT(runner.runs(),
                ElementsAre(ProcessRun{"/opt/launchctl", {"print-disabled", "gui/501"}}));
  }
}

}  // namespace
}  // namespace quorvel
