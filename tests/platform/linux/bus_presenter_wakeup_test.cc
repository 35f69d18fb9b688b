#include "platform/linux/bus_presenter_wakeup.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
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

// Whether the probe finds the lock held; a refusal fails the test.
bool held(const std::string& lock) {
  const ErrorOr<bool> found = presenterHoldsLock(lock);
  EXPECT_TRUE(found) << found.error().description;
  return found && found.value();
}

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
  EXPECT_FALSE(held(lock));
  EXPECT_FALSE(files_.fileExists(lock)) << "the probe created the file";
  {
    ErrorOr<PresenterLock> first = PresenterLock::hold(lock);
    ASSERT_TRUE(first) << first.error().description;
    ErrorOr<PresenterLock> second = PresenterLock::hold(lock, 0);
    ASSERT_TRUE(second) << "a presenter on another bus: " << second.error().description;
    EXPECT_TRUE(held(lock));
    // A program the presenter starts (an agent after a click) outlives it without the lock.
    testing::BackgroundProcess child("/bin/sh",
                                     {"-c", "touch '" + temp_.file("started") + "'; exec sleep 30"},
                                     {}, temp_.file("child.log"));
    ASSERT_TRUE(child.started());
    // Once it runs its own program (until then it has the presenter's descriptors).
    ASSERT_TRUE(testing::waitFor(10, [&] { return files_.fileExists(temp_.file("started")); }));
    { PresenterLock gone = std::move(first).value(); }
    EXPECT_TRUE(held(lock));
    { PresenterLock gone = std::move(second).value(); }
    EXPECT_FALSE(held(lock));
  }
  EXPECT_FALSE(held(lock));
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

// The lock says something of the user's presenter only when it is the user's own, in a folder of
// the user's that no one else may write to.
TEST(PresenterLockTest, ALockFileOrFolderThatIsNotTheUsersOwnIsRefused) {
  const uid_t me = 1000;
  struct Case {
    const char* name;
    FileOwnership folder;
    std::optional<FileOwnership> file;
    const char* refused;  // the reason's end; null: not refused
  } cases[] = {
      {"the user's folder and file",
       {me, S_IFDIR | 0700},
       FileOwnership{me, S_IFREG | 0600},
       nullptr},
      {"the user's folder, no file yet", {me, S_IFDIR | 0700}, std::nullopt, nullptr},
      {"a folder others may read",
       {me, S_IFDIR | 0755},
       FileOwnership{me, S_IFREG | 0644},
       nullptr},
      {"a file another user made",
       {me, S_IFDIR | 0700},
       FileOwnership{1001, S_IFREG | 0600},
       "it belongs to user 1001, not to user 1000"},
      {"a file root made",
       {me, S_IFDIR | 0700},
       FileOwnership{0, S_IFREG | 0600},
       "it belongs to user 0, not to user 1000"},
      {"a folder the group may write to",
       {me, S_IFDIR | 0770},
       FileOwnership{me, S_IFREG | 0600},
       "others may write to its folder, so another user may have made it"},
      {"a folder anyone may write to (/tmp)",
       {0, S_IFDIR | S_ISVTX | 0777},
       std::nullopt,
       "its folder belongs to user 0, not to user 1000"},
      {"the user's folder, but anyone may write to it",
       {me, S_IFDIR | 0777},
       std::nullopt,
       "others may write to its folder, so another user may have made it"},
      {"another user's folder",
       {1001, S_IFDIR | 0700},
       FileOwnership{me, S_IFREG | 0600},
       "its folder belongs to user 1001, not to user 1000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<std::string> why =
        presenterLockRefusal("/run/x.lock", c.folder, c.file, me);
    if (c.refused == nullptr) {
      EXPECT_EQ(why, std::nullopt);
    } else {
      EXPECT_EQ(why, "the presenter lock /run/x.lock is refused: " + std::string(c.refused));
    }
  }
}

// In a folder that others may write to, a presenter makes no lock file and takes no lock, and the
// probe refuses one that is there; the agent then asks over the bus, and says why.
TEST_F(BusPresenterWakeupTest, APresenterLockInAFolderOthersMayWriteToIsRefused) {
  const std::string runtime = temp_.file("shared");
  testing::makeDirsOrDie(runtime);
  ASSERT_EQ(chmod(runtime.c_str(), 0777), 0);
  const std::string lock = runtime + "/quorvel-notifications-presenter.lock";
  ErrorOr<PresenterLock> refused = PresenterLock::hold(lock, 0);
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().description, HasSubstr("others may write to its folder"));
  EXPECT_FALSE(files_.fileExists(lock)) << "the lock file was made";

  // Someone made it there and holds it: it says nothing of the user's presenter.
  const int other = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(other, 0);
  ASSERT_EQ(flock(other, LOCK_SH), 0);
  const ErrorOr<bool> probed = presenterHoldsLock(lock);
  ASSERT_FALSE(probed);
  EXPECT_THAT(probed.error().description, HasSubstr("is refused: others may write to its folder"));

  RecordingLogger logger;
  BusPresenterWakeup wakeup({"unix:path=" + temp_.file("no-such-socket"), runtime}, files_, logger);
  wakeup.ensureRunning();
  EXPECT_THAT(logger.linesContaining("is refused: others may write to its folder, so another "
                                     "user may have made it; the desktop presenter is asked over "
                                     "the session bus"),
              SizeIs(1))
      << logger.text();
  EXPECT_THAT(logger.linesContaining("cannot ask the desktop presenter"), SizeIs(1));
  close(other);
}

// A lock file that another user made first in the user's own folder (root may, for one) is
// refused by the presenter and by the probe. Making it needs root.
TEST_F(BusPresenterWakeupTest, APresenterLockThatAnotherUserMadeIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  const std::string lock = temp_.file("quorvel-notifications-presenter.lock");
  const int other = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(other, 0);
  ASSERT_EQ(fchown(other, 65534, 65534), 0);
  ASSERT_EQ(flock(other, LOCK_SH), 0);
  ErrorOr<PresenterLock> refused = PresenterLock::hold(lock, 0);
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().description,
              HasSubstr("is refused: it belongs to user 65534, not to user 0"));
  const ErrorOr<bool> probed = presenterHoldsLock(lock);
  ASSERT_FALSE(probed);
  EXPECT_THAT(probed.error().description, HasSubstr("it belongs to user 65534"));
  close(other);
}

}  // namespace
}  // namespace quorvel
