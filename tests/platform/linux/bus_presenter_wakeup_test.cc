#include "platform/linux/bus_presenter_wakeup.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "platform/linux/presenter_lock.h"
#include "platform/posix/file_system_posix.h"
#include "tests/support/fakes.h"
#include "tests/support/subprocess.h"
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

// The lock that tells the agent, without the bus, that a presenter runs: held by presenters (any
// number at once), found by a probe that never waits and creates nothing, gone with the holder,
// and not passed on to the programs a presenter starts.
TEST_F(BusPresenterWakeupTest, ThePresenterLockIsFoundWhileAPresenterHoldsIt) {
  EXPECT_EQ(presenterLockPath(std::nullopt), std::nullopt);
  EXPECT_EQ(presenterLockPath(""), std::nullopt);
  EXPECT_EQ(presenterLockPath("run/user/1000"), std::nullopt);
  EXPECT_EQ(presenterLockPath("/run/user/1000"),
            "/run/user/1000/quorvel-notifications-presenter.lock");

  const std::string lock = temp_.file("quorvel-notifications-presenter.lock");
  EXPECT_FALSE(presenterHoldsLock(lock));
  EXPECT_FALSE(files_.fileExists(lock)) << "the probe created the file";
  {
    ErrorOr<PresenterLock> first = PresenterLock::hold(lock);
    ASSERT_TRUE(first) << first.error().description;
    ErrorOr<PresenterLock> second = PresenterLock::hold(lock, 0);
    ASSERT_TRUE(second) << "a presenter on another bus: " << second.error().description;
    EXPECT_TRUE(presenterHoldsLock(lock));
    // A program the presenter starts (an agent after a click) outlives it without the lock.
    testing::BackgroundProcess child("/bin/sh",
                                     {"-c", "touch '" + temp_.file("started") + "'; exec sleep 30"},
                                     {}, temp_.file("child.log"));
    ASSERT_TRUE(child.started());
    // Once it runs its own program (until then it has the presenter's descriptors).
    ASSERT_TRUE(testing::waitFor(10, [&] { return files_.fileExists(temp_.file("started")); }));
    { PresenterLock gone = std::move(first).value(); }
    EXPECT_TRUE(presenterHoldsLock(lock));
    { PresenterLock gone = std::move(second).value(); }
    EXPECT_FALSE(presenterHoldsLock(lock));
  }
  EXPECT_FALSE(presenterHoldsLock(lock));
}

// A probe holds the lock for a moment only: a presenter starting just then waits it out, within
// its limit.
TEST_F(BusPresenterWakeupTest, APresenterWaitsOutAProbeWithinItsLimit) {
  const std::string lock = temp_.file("quorvel-notifications-presenter.lock");
  const int probe = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(probe, 0);
  ASSERT_EQ(flock(probe, LOCK_EX), 0);
  ErrorOr<PresenterLock> refused = PresenterLock::hold(lock, 0.05);
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().description, HasSubstr("cannot lock " + lock));
  std::thread letGo([probe] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    close(probe);
  });
  ErrorOr<PresenterLock> held = PresenterLock::hold(lock, 10);
  letGo.join();
  EXPECT_TRUE(held) << held.error().description;
}

// ensureRunning calls over the bus (here one that cannot be reached, which logs an error) only
// when no presenter holds the lock, and looks once per process.
TEST_F(BusPresenterWakeupTest, EnsureRunningCallsOnlyWhenNoPresenterHoldsTheLock) {
  const SessionBusEnvironment environment{"unix:path=" + temp_.file("no-such-socket"),
                                          temp_.path()};
  const std::string lock = temp_.file("quorvel-notifications-presenter.lock");
  for (const bool running : {true, false}) {
    SCOPED_TRACE(running ? "a presenter runs" : "none runs");
    std::optional<PresenterLock> held;
    if (running) held.emplace(PresenterLock::hold(lock).value());
    RecordingLogger logger;
    BusPresenterWakeup wakeup(environment, files_, logger);
    wakeup.ensureRunning();
    wakeup.ensureRunning();
    EXPECT_THAT(logger.linesContaining("cannot ask the desktop presenter"),
                SizeIs(running ? 0 : 1));
    // A change is always told, whether or not one runs.
    wakeup.stateChanged();
    EXPECT_THAT(logger.linesContaining("cannot ask the desktop presenter"),
                SizeIs(running ? 1 : 2));
  }
}

}  // namespace
}  // namespace quorvel
