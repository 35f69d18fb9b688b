// Whether the background refresh job is switched off, asked of the Mac itself: launchd's own
// disabled list is printed in the form the portable reader expects, and a job file that Login
// Items do not know is not taken for one that is switched off.
#include "platform/mac/job_switch_mac.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <iostream>
#include <string>
#include <string_view>

#include "platform/launchd/launchd_refresh.h"
#include "platform/mac/process_runner_mac.h"
#include "refresh/refresh_job.h"
#include "tests/support/temp_dir.h"

namespace quorvel {
namespace {

using ::testing::HasSubstr;

// Every entry that `launchctl print-disabled gui/<uid>` lists on this Mac reads as disabled or
// enabled, and the job, which the list does not name, reads as not disabled (or as unknown, when
// the list was longer than the captured output).
TEST(MacJobSwitchTest, LaunchdsDisabledListIsInTheFormItIsReadIn) {
  MacProcessRunner processes;
  const std::string domain = "gui/" + std::to_string(getuid());
  const ProcessOutcome printed =
      processes.runAndWait(kLaunchctlPath, {"print-disabled", domain}, 10.0);
  if (!printed.status.ok() || printed.status.value() != 0) {
    GTEST_SKIP() << "launchctl print-disabled " << domain << " did not answer: " << printed.output;
  }
  ASSERT_THAT(printed.output, HasSubstr("disabled services = {"));

  std::string_view rest = printed.output;
  rest.remove_prefix(rest.find("disabled services = {"));
  int entries = 0;
  bool closed = false;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    while (!line.empty() && (line.front() == '\t' || line.front() == ' ')) line.remove_prefix(1);
    if (line == "}") {
      closed = true;
      break;
    }
    const std::size_t arrow = line.find("\" => ");
    // A line cut off by the capture's limit is no entry.
    if (line.empty() || line.front() != '"' || arrow == std::string_view::npos) continue;
    const std::string label(line.substr(1, arrow - 1));
    EXPECT_TRUE(disabledInLaunchd(printed.output, label).has_value()) << line;
    ++entries;
  }
  std::cout << entries << " entries in launchd's disabled list of " << domain << "\n";
  if (closed) EXPECT_EQ(disabledInLaunchd(printed.output, kRefreshJobLabel), false);
}

// A job file that Login Items have never seen (and launchd does not list) is not switched off.
TEST(MacJobSwitchTest, AJobFileNobodyKnowsIsNotSwitchedOff) {
  testing::TempDir dir;
  MacProcessRunner processes;
  MacJobSwitch jobSwitch(processes, static_cast<std::uint32_t>(getuid()), kLaunchctlPath);
  const JobSwitchAnswer answer = jobSwitch.ask(dir.file(std::string(kRefreshJobLabel) + ".plist"));
  EXPECT_NE(answer.state, JobSwitchState::kOffInLoginItems) << answer.detail;
  EXPECT_NE(answer.state, JobSwitchState::kOffInLaunchd) << answer.detail;
  std::cout << "answer: " << static_cast<int>(answer.state) << " " << answer.detail << "\n";
}

}  // namespace
}  // namespace quorvel
