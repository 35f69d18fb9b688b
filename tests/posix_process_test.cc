/*
 * Tests PosixProcessRunner::runAndWait and PosixWorkspace::openURL. A shell child copies its own
 * /proc cmdline into a file, which is compared with the expected argument vector joined by NULs;
 * this proves that each argument arrives whole, neither split nor expanded. A program that cannot
 * start must give an error carrying the errno, with a description that begins "cannot run
 * <program>: ". The workspace fixture puts a recording xdg-open first on PATH and restores PATH
 * afterwards.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/process_runner_posix.h"
#include "platform/posix/workspace_posix.h"
#include "tests/support/temp_dir.h"

namespace quorvel {
namespace {

using ::quorvel::testing::makeDirsOrDie;
using ::quorvel::testing::readFileOrDie;
using ::quorvel::testing::TempDir;
using ::quorvel::testing::writeFileOrDie;

// Arguments that a shell would split, expand or run.
const std::vector<std::string> kAwkwardArguments = {
    "two words", "it's", "\"quoted\"", "", "$HOME", "`id`;rm -rf x", "-n", "line\nbreak", "*"};

// Builds the layout that /proc cmdline and the fake opener's printf produce: each part followed by
// a NUL, the last part included, so an empty part becomes a lone NUL.
std::string nulJoined(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& part : parts) {
    out += part;
    out += '\0';
  }
  return out;
}

// Waits for a file that a detached child writes; gives up after a generous limit so that a
// broken implementation fails instead of hanging.
bool waitForFile(const std::string& path) {
  // 1000 checks 20 ms apart give at most about 20 s.
  for (int i = 0; i < 1000; ++i) {
    if (std::filesystem::exists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST(PosixProcessRunnerTest, ChildGetsTheExactArgumentVectorAndHasEndedOnReturn) {
  TempDir dir;
  const std::string record = dir.file("cmdline");
  // The shell copies its own argument vector; the pause shows that runAndWait waits for the end.
  std::vector<std::string> arguments = {"-c", "sleep 0.2; cat /proc/$$/cmdline > \"$1\"", "zero",
                                        record};
  // The awkward arguments come after $1, so the shell receives them as positional parameters that
  // it never uses, and they only show up in cmdline.
  arguments.insert(arguments.end(), kAwkwardArguments.begin(), kAwkwardArguments.end());
  PosixProcessRunner runner;
  ASSERT_TRUE(runner.runAndWait("/bin/sh", arguments));
  // cmdline begins with argv[0], which the expected vector sets to the program path.
  std::vector<std::string> expected = {"/bin/sh"};
  expected.insert(expected.end(), arguments.begin(), arguments.end());
  EXPECT_EQ(readFileOrDie(record), nulJoined(expected));
}

TEST(PosixProcessRunnerTest, ProgramThatCannotStartIsAnError) {
  TempDir dir;
  writeFileOrDie(dir.file("not-executable"), "#!/bin/sh\n");
  // Mode 0644 clears every execute bit, so exec refuses the file.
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
    // A directory cannot be executed, so exec reports EACCES; an empty path names no file, which
    // gives ENOENT.
    Status status = runner.runAndWait(cases[i].program, {"x"});
    ASSERT_FALSE(status) << "case " << i;
    EXPECT_EQ(status.error().code, cases[i].expectedErrno) << "case " << i;
    // rfind from position 0 returns 0 only when the description begins with the prefix.
    EXPECT_EQ(status.error().description.rfind("cannot run " + cases[i].program + ": ", 0), 0u)
        << "case " << i << ": " << status.error().description;
  }
  // This case is checked only for a user who is not root.
  if (geteuid() != 0) {
    EXPECT_FALSE(runner.runAndWait(dir.file("not-executable"), {}));
  }
}

// Puts a recording "xdg-open" first on PATH for the duration of a test.
class PosixWorkspaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* path = std::getenv("PATH");
    savedPath_ = path != nullptr ? path : "";
    makeDirsOrDie(dir_.file("bin"));
    const std::string opener = dir_.file("bin/xdg-open");
    writeFileOrDie(opener,
                   "#!/bin/sh\nprintf '%s\\0' \"$@\" > \"$0.partial\"\nmv \"$0.partial\" \"" +
                       record_ + "\"\n");
    ASSERT_EQ(chmod(opener.c_str(), 0755), 0);
    setenv("PATH", (dir_.file("bin") + ":" + savedPath_).c_str(), 1);
  }
  void TearDown() override { setenv("PATH", savedPath_.c_str(), 1); }

  TempDir dir_;
  const std::string record_ = dir_.file("opened");
  std::string savedPath_;
};

TEST_F(PosixWorkspaceTest, OpenerReceivesTheUrlAsItsOneArgument) {
  const std::string urls[] = {
      "com.tamberlo.quorvel://notification/b/y/kind/e/id",
      "https://example.com/a b?x=1&y=$(touch " + dir_.file("ran") + ");'\"",
  };
  for (std::size_t i = 0; i < std::size(urls); ++i) {
    std::filesystem::remove(record_);
    PosixWorkspace workspace;
    ASSERT_TRUE(workspace.openURL(urls[i])) << "case " << i;
    // waitForFile bounds the wait, so a record that never appears fails the case instead of
    // hanging it.
    ASSERT_TRUE(waitForFile(record_)) << "case " << i;
    EXPECT_EQ(readFileOrDie(record_), nulJoined({urls[i]})) << "case " << i;
  }
  // Had any shell parsed the second URL, its $(touch ...) would have created this file.
  EXPECT_FALSE(std::filesystem::exists(dir_.file("ran")));
}

TEST_F(PosixWorkspaceTest, RefusesWhatCouldReadAsAnOptionAndReportsAMissingOpener) {
  PosixWorkspace workspace;
  EXPECT_FALSE(workspace.openURL("--help"));
  EXPECT_FALSE(workspace.openURL(""));
  // PATH now names only a directory that holds no xdg-open, so the opener cannot be found.
  setenv("PATH", dir_.file("empty").c_str(), 1);
  EXPECT_FALSE(workspace.openURL("https://example.com/"));
}

}  // namespace
}  // namespace quorvel
