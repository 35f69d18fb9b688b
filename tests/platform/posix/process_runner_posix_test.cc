/*
 * Checks PosixProcessRunner::runAndWait. It hands the child its argument vector verbatim, with the
 * program as argv[0], and returns only after the child has ended. It reports an exit status as a
 * value, and a killing signal or a failure to start as an error carrying a description and an
 * errno code.
 */
#include "platform/posix/process_runner_posix.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"

namespace quorvel {
namespace {

using ::quorvel::testing::makeDirsOrDie;
using ::quorvel::testing::readFileOrDie;
using ::quorvel::testing::TempDir;
using ::quorvel::testing::writeFileOrDie;

// A time limit that only a hung child reaches.
constexpr double kLimit = 60.0;

// Arguments that a shell would split, expand or run.
const std::vector<std::string> kAwkwardArguments = {
    "two words", "it's", "\"quoted\"", "", "$HOME", "`id`;rm -rf x", "-n", "line\nbreak", "*"};

// Puts a NUL after each part, the layout of /proc/<pid>/cmdline. For example, {"a", ""} gives
// "a\0\0".
std::string nulJoined(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& part : parts) {
    out += part;
    out += '\0';
  }
  return out;
}

TEST(PosixProcessRunnerTest, ChildGetsTheExactArgumentVectorAndHasEndedOnReturn) {
  // The child's whole argument vector, argv[0] and "-c" included, is read from /proc (Linux).
  if (access("/proc/self/cmdline", R_OK) != 0) GTEST_SKIP() << "needs /proc/<pid>/cmdline";
  TempDir dir;
  const std::string record = dir.file("cmdline");
  // The shell copies its own argument vector; the pause shows that runAndWait waits for the end.
  std::vector<std::string> arguments = {"-c", "sleep 0.2; cat /proc/$$/cmdline > \"$1\"", "zero",
                                        record};
  arguments.insert(arguments.end(), kAwkwardArguments.begin(), kAwkwardArguments.end());
  PosixProcessRunner runner;
  // The file is written only after the 0.2 s sleep, so reading it right after return proves the
  // runner waited for the end.
  ASSERT_TRUE(runner.runAndWait("/bin/sh", arguments, kLimit).status);
  // The expected vector starts with the program path, because the runner passes it as argv[0]
  // ahead of the given arguments.
  std::vector<std::string> expected = {"/bin/sh"};
  expected.insert(expected.end(), arguments.begin(), arguments.end());
  EXPECT_EQ(readFileOrDie(record), nulJoined(expected));
}

TEST(PosixProcessRunnerTest, ReportsTheExitStatusOrTheSignalThatEndedTheChild) {
  struct Case {
    const char* script;
    std::optional<int> status;  // none: an error naming the signal
    const char* signal;
  } cases[] = {
      {"exit 0", 0, ""},
      {"exit 3", 3, ""},
      {"exit 255", 255, ""},
      {"kill -KILL $$", std::nullopt, "signal 9"},
      {"kill -TERM $$", std::nullopt, "signal 15"},
  };
  PosixProcessRunner runner;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(std::string("case ") + std::to_string(i) + ": " + cases[i].script);
    ErrorOr<int> ended = runner.runAndWait("/bin/sh", {"-c", cases[i].script}, kLimit).status;
    if (cases[i].status) {
      ASSERT_TRUE(ended) << ended.error().description;
      EXPECT_EQ(ended.value(), *cases[i].status);
    } else {
      ASSERT_FALSE(ended);
      // rfind(prefix, 0) == 0 is a prefix test. The text after "signal 9 (" is left unchecked.
      EXPECT_EQ(ended.error().description.rfind(
                    std::string("/bin/sh was ended by ") + cases[i].signal + " (", 0),
                0u)
          << ended.error().description;
    }
  }
}

TEST(PosixProcessRunnerTest, ProgramThatCannotStartIsAnError) {
  TempDir dir;
  writeFileOrDie(dir.file("not-executable"), "#!/bin/sh\n");
  ASSERT_EQ(chmod(dir.file("not-executable").c_str(), 0644), 0);
  struct Case {
    std::string program;
    int expectedErrno;
  } cases[] = {
      {dir.file("missing"), ENOENT},
      {"", ENOENT},
      {dir.path(), EACCES},
  };
  PosixProcessRunner runner;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    ErrorOr<int> status = runner.runAndWait(cases[i].program, {"x"}, kLimit).status;
    ASSERT_FALSE(status) << "case " << i;
    EXPECT_EQ(status.error().code, cases[i].expectedErrno) << "case " << i;
    // Every start failure must begin with "cannot run " plus the program as given, even when that
    // program is empty.
    EXPECT_EQ(status.error().description.rfind("cannot run " + cases[i].program + ": ", 0), 0u)
        << "case " << i << ": " << status.error().description;
  }
  // Only the failure itself is checked here, and only for a user other than root.
  if (geteuid() != 0) {
    EXPECT_FALSE(runner.runAndWait(dir.file("not-executable"), {}, kLimit).status);
  }
}

}  // namespace
}  // namespace quorvel
