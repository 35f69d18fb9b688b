#include "platform/linux/bus_presenter_wakeup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/posix/file_system_posix.h"
#include "tests/support/fakes.h"
#include "tests/support/temp_dir.h"

namespace quorvel {
namespace {

using ::quorvel::testing::RecordingLogger;
using ::testing::HasSubstr;
using ::testing::SizeIs;

class BusPresenterWakeupTest : public ::testing::Test {
 protected:
  testing::TempDir temp_;
  PosixFileSystem files_;
  RecordingLogger logger_;
};

TEST_F(BusPresenterWakeupTest, SessionBusIsFoundAsSdBusLooksForIt) {
  testing::makeDirsOrDie(temp_.file("with"));
  testing::writeFileOrDie(temp_.file("with/bus"), "");
  testing::makeDirsOrDie(temp_.file("without"));
  struct Case {
    SessionBusEnvironment environment;
    bool found;
  } cases[] = {
      {{std::nullopt, std::nullopt}, false},          {{"", ""}, false},
      {{std::nullopt, temp_.file("without")}, false}, {{"", temp_.file("without")}, false},
      {{std::nullopt, temp_.file("with")}, true},     {{"unix:path=/nowhere", std::nullopt}, true},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(cases[i].environment.hasSessionBus(files_), cases[i].found) << "case " << i;
  }
}

TEST_F(BusPresenterWakeupTest, WithoutSessionBusTheCallIsSkippedAndLoggedOnce) {
  testing::makeDirsOrDie(temp_.file("runtime"));
  BusPresenterWakeup wakeup({std::nullopt, temp_.file("runtime")}, files_, logger_);
  wakeup.stateChanged();
  wakeup.stateChanged();
  auto lines = logger_.lines();
  ASSERT_THAT(lines, SizeIs(1));
  EXPECT_EQ(lines[0].level, LogLevel::kInfo);
  EXPECT_THAT(lines[0].message, HasSubstr("no session bus"));
}

TEST_F(BusPresenterWakeupTest, BusThatCannotBeReachedIsAnErrorEachTime) {
  BusPresenterWakeup wakeup({"unix:path=" + temp_.file("no-such-socket"), std::nullopt}, files_,
                            logger_);
  wakeup.stateChanged();
  wakeup.stateChanged();
  auto lines = logger_.linesContaining("cannot ask the desktop presenter");
  ASSERT_THAT(lines, SizeIs(2));
  EXPECT_EQ(lines[0].level, LogLevel::kError);
  EXPECT_THAT(lines[0].message, HasSubstr("com.tamberlo.quorvel.NotificationCenter"));
}

}  // namespace
}  // namespace quorvel
