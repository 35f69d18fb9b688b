#include "platform/posix/corrupt_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <string>
#include <vector>

#include "platform/posix/file_system_posix.h"
#include "tests/support/fakes.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/temp_dir.h"

namespace quorvel {
namespace {

using ::quorvel::testing::entriesOf;
using ::quorvel::testing::FaultyFileSystem;
using ::quorvel::testing::makeDirsOrDie;
using ::quorvel::testing::readFileOrDie;
using ::quorvel::testing::RecordingLogger;
using ::quorvel::testing::SettableClock;
using ::quorvel::testing::TempDir;
using ::quorvel::testing::writeFileOrDie;

class CorruptFileTest : public ::testing::Test {
 protected:
  TempDir dir_;
  PosixFileSystem files_;
  // A fraction of a second: the name holds whole seconds.
  SettableClock clock_{1'700'000'123.875};
  RecordingLogger logger_;
  const std::string path_ = dir_.file("state.json");
  const std::string aside_ = path_ + ".corrupt-1700000123";
};

TEST_F(CorruptFileTest, FileGoesToANameWithTheTimeAndTheLogSaysWhy) {
  writeFileOrDie(path_, "{not json");
  ASSERT_TRUE(setCorruptFileAside(files_, clock_, &logger_, path_, "not a JSON object"));
  EXPECT_EQ(entriesOf(dir_.path()), std::set<std::string>{"state.json.corrupt-1700000123"});
  EXPECT_EQ(readFileOrDie(aside_), "{not json");
  const std::vector<RecordingLogger::Line> lines = logger_.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, LogLevel::kError);
  EXPECT_EQ(lines[0].message, "set aside the corrupt file " + path_ + " as " + aside_ +
                                  " and started afresh: not a JSON object");
}

// Whatever holds a name (a file, a folder, a link that leads nowhere) keeps it: the file takes the
// first free one of the name with the time, then "-1", "-2" and so on.
TEST_F(CorruptFileTest, TakenNamesAreKeptAndTheNextFreeOneIsUsed) {
  enum class Taken { kFile, kFolder, kDanglingLink };
  struct Case {
    std::vector<std::pair<std::string, Taken>> taken;  // suffixes after aside_
    std::string expected;                              // suffix of the name the file gets
  } cases[] = {
      {{{"", Taken::kFile}}, "-1"},
      {{{"", Taken::kFile}, {"-1", Taken::kFile}}, "-2"},
      {{{"-1", Taken::kFile}}, ""},
      {{{"", Taken::kFolder}, {"-1", Taken::kDanglingLink}, {"-3", Taken::kFile}}, "-2"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    TempDir dir;
    const std::string path = dir.file("state.json");
    const std::string aside = path + ".corrupt-1700000123";
    writeFileOrDie(path, "corrupt");
    std::set<std::string> names = {"state.json.corrupt-1700000123" + cases[i].expected};
    for (const auto& [suffix, kind] : cases[i].taken) {
      const std::string taken = aside + suffix;
      names.insert("state.json.corrupt-1700000123" + suffix);
      if (kind == Taken::kFile) {
        writeFileOrDie(taken, "taken" + suffix);
      } else if (kind == Taken::kFolder) {
        makeDirsOrDie(taken);
      } else {
        ASSERT_EQ(symlink(dir.file("nowhere").c_str(), taken.c_str()), 0) << "case " << i;
      }
    }
    // Without a logger it is set aside all the same.
    ASSERT_TRUE(setCorruptFileAside(files_, clock_, nullptr, path, "why")) << "case " << i;
    EXPECT_EQ(entriesOf(dir.path()), names) << "case " << i;
    EXPECT_EQ(readFileOrDie(aside + cases[i].expected), "corrupt") << "case " << i;
    for (const auto& [suffix, kind] : cases[i].taken) {
      if (kind == Taken::kFile) {
        EXPECT_EQ(readFileOrDie(aside + suffix), "taken" + suffix) << "case " << i;
      }
    }
  }
}

// Only a taken name is worth another try: any other failure is final, the file stays where it
// was, and the log says what went wrong.
TEST_F(CorruptFileTest, FileThatCannotBeMovedStaysWhereItWas) {
  writeFileOrDie(path_, "corrupt");
  FaultyFileSystem faulty(files_);
  faulty.failWhen(FaultyFileSystem::Call::kMoveItem, "state.json", EACCES);
  const Status moved = setCorruptFileAside(faulty, clock_, &logger_, path_, "not a JSON object");
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().code, EACCES);
  EXPECT_EQ(faulty.injectedFailures(), 1) << "one try only";
  EXPECT_EQ(entriesOf(dir_.path()), std::set<std::string>{"state.json"});
  EXPECT_EQ(readFileOrDie(path_), "corrupt");
  ASSERT_EQ(logger_.lines().size(), 1u);
  EXPECT_EQ(logger_.lines()[0].level, LogLevel::kError);
  EXPECT_EQ(logger_.lines()[0].message, "cannot set aside the corrupt file " + path_ +
                                            " (not a JSON object): cannot move " + path_ +
                                            ": Permission denied");
}

TEST_F(CorruptFileTest, MissingFileIsAnErrorOfAMissingFile) {
  const Status moved = setCorruptFileAside(files_, clock_, &logger_, path_, "why");
  ASSERT_FALSE(moved);
  EXPECT_TRUE(moved.error().notFound());
  EXPECT_TRUE(entriesOf(dir_.path()).empty());
  ASSERT_EQ(logger_.lines().size(), 1u);
  EXPECT_EQ(logger_.lines()[0].message, "cannot set aside the corrupt file " + path_ +
                                            " (why): cannot move " + path_ +
                                            ": No such file or directory");
}

}  // namespace
}  // namespace quorvel
