/*
 * Tests PosixWorkspace::openURL against a fake xdg-open placed first on PATH. The fake writes each
 * argument followed by a NUL to a partial file and then renames it into place, so the test sees
 * either no record or a whole one. The fixture saves PATH in SetUp and restores it in TearDown,
 * because the tests change it. The cases cover URLs that a shell would split or run, refused
 * option-like and empty URLs, a missing opener, and what gets logged when the opener fails or is
 * signalled.
 */
#include "platform/posix/workspace_posix.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/fakes.h"
#include "tests/support/subprocess.h"
#include "tests/support/temp_dir.h"

namespace quorvel {
namespace {

using ::quorvel::testing::makeDirsOrDie;
using ::quorvel::testing::readFileOrDie;
using ::quorvel::testing::TempDir;
using ::quorvel::testing::writeFileOrDie;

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
    // Without the execute bits, the PATH lookup would not run the script.
    ASSERT_EQ(chmod(opener.c_str(), 0755), 0);
    setenv("PATH", (dir_.file("bin") + ":" + savedPath_).c_str(), 1);
  }
  void TearDown() override { setenv("PATH", savedPath_.c_str(), 1); }

  TempDir dir_;
  // record_ is declared after dir_, and members are initialised in declaration order, so dir_ is
  // already constructed when file() is called here.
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
    // The opener may still be running when openURL returns, so the test polls until the renamed
    // record appears.
    ASSERT_TRUE(testing::waitFor(20, [&] { return std::filesystem::exists(record_); }))
        << "case " << i;
    EXPECT_EQ(readFileOrDie(record_), urls[i] + '\0') << "case " << i;
  }
  // Had any shell parsed the second URL, its $(touch ...) would have created this file.
  EXPECT_FALSE(std::filesystem::exists(dir_.file("ran")));
}

TEST_F(PosixWorkspaceTest, RefusesWhatCouldReadAsAnOptionAndReportsAMissingOpener) {
  testing::RecordingLogger logger;
  PosixWorkspace workspace(&logger);
  EXPECT_FALSE(workspace.openURL("--help"));
  EXPECT_FALSE(workspace.openURL(""));
  EXPECT_EQ(logger.linesContaining("is not handed to xdg-open").size(), 2u) << logger.text();
  // PATH now names only a directory that holds no xdg-open, so the opener cannot be found.
  setenv("PATH", dir_.file("empty").c_str(), 1);
  EXPECT_FALSE(workspace.openURL("https://example.com/"));
  EXPECT_EQ(logger.linesContaining("xdg-open could not be started").size(), 1u) << logger.text();
}

// The opener's own failure reaches the log once the child has ended; a success writes nothing.
TEST_F(PosixWorkspaceTest, LogsHowAFailingOpenerEnded) {
  struct Case {
    const char* script;
    const char* logged;  // null: nothing
  };
  const Case cases[] = {
      {"#!/bin/sh\nexit 0\n", nullptr},
      {"#!/bin/sh\nexit 3\n", "xdg-open failed with exit status 3"},
      {"#!/bin/sh\nkill -TERM $$\n", "xdg-open was ended by signal 15 (Terminated)"},
  };
  for (const Case& c : cases) {
    writeFileOrDie(dir_.file("bin/xdg-open"), c.script);
    testing::RecordingLogger logger;
    {
      PosixWorkspace workspace(&logger);
      ASSERT_TRUE(workspace.openURL("https://example.com/")) << c.script;
    }  // waits for the child
    // The inner scope has ended, so the workspace's destructor has already waited for the opener
    // and any log line for it is in place.
    if (c.logged == nullptr) {
      EXPECT_EQ(logger.text(), "") << c.script;
    } else {
      EXPECT_EQ(logger.text(), std::string(c.logged) + "\n") << c.script;
    }
  }
}

}  // namespace
}  // namespace quorvel
