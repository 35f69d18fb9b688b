#include "platform/local/center_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/local/center_state_json.h"
#include "platform/local/presenter_wakeup.h"
#include "platform/posix/file_system_posix.h"
#include "tests/support/fakes.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/in_memory_file_system.h"
#include "tests/support/temp_dir.h"

namespace quorvel {
namespace {

using ::quorvel::testing::entriesStartingWith;
using ::quorvel::testing::makeDirsOrDie;
using ::quorvel::testing::readFileOrDie;
using ::quorvel::testing::SettableClock;
using ::quorvel::testing::TempDir;
using ::quorvel::testing::writeFileOrDie;
using ::testing::HasSubstr;

class CenterStoreTest : public ::testing::Test {
 protected:
  testing::TempDir temp_;
  PosixFileSystem files_;
  SettableClock clock_{1700000000.25};
  testing::RecordingLogger logger_;
  CenterStore store_{temp_.file("state"), files_, clock_, &logger_};

  // The state that an access sees; the access changes nothing.
  CenterState stateSeen() {
    CenterState seen;
    seen.authorizationStatus = 99;
    EXPECT_TRUE(store_.update([&](CenterState& state) {
      seen = state;
      return false;
    }));
    return seen;
  }
};

TEST_F(CenterStoreTest, MissingFileReadsEmptyAndIsOnlyWrittenOnChange) {
  EXPECT_EQ(stateSeen(), CenterState{});
  EXPECT_FALSE(files_.fileExists(store_.statePath()));

  ASSERT_TRUE(store_.update([](CenterState& state) {
    state.authorizationStatus = kAuthorizationDenied;
    return true;
  }));
  ErrorOr<CenterState> stored = parseCenterState(testing::readFileOrDie(store_.statePath()));
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(stored.value().authorizationStatus, kAuthorizationDenied);
  EXPECT_EQ(std::filesystem::status(store_.statePath()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(CenterStoreTest, CorruptFileIsKeptAsideAndTheCentreStartsEmpty) {
  const std::string corrupt = R"({"authorizationStatus": 2, "pending": [{"fireAt": "soon"}]})";
  testing::makeDirsOrDie(store_.directory().value());
  testing::writeFileOrDie(store_.statePath(), corrupt);
  const std::string aside = store_.statePath() + ".corrupt-1700000000";
  testing::writeFileOrDie(aside, "an earlier one");

  EXPECT_EQ(stateSeen(), CenterState{});
  EXPECT_EQ(testing::readFileOrDie(aside), "an earlier one");
  EXPECT_EQ(testing::readFileOrDie(aside + "-1"), corrupt);
  EXPECT_FALSE(files_.fileExists(store_.statePath()));
  auto lines = logger_.lines();
  ASSERT_EQ(lines.size(), 1u) << logger_.text();
  EXPECT_EQ(lines[0].level, LogLevel::kError);
  EXPECT_THAT(lines[0].message,
              HasSubstr("set aside the corrupt file " + store_.statePath() + " as " + aside +
                        "-1 and started afresh: \"pending\"[0].\"fireAt\" is "
                        "not an integer"));
  EXPECT_EQ(stateSeen(), CenterState{});
  EXPECT_EQ(logger_.lines().size(), 1u) << "only a corrupt file is reported";
}

// A state file nested beyond the JSON reader's depth is corrupt like any other: set aside, and the
// centre starts empty.
TEST_F(CenterStoreTest, StateNestedTooDeeplyIsKeptAsideAndTheCentreStartsEmpty) {
  const std::string deep = R"({"authorizationStatus": 2, "pending": [{"userInfo": {"x": )" +
                           std::string(100'000, '[') + std::string(100'000, ']') + "}}]}";
  makeDirsOrDie(store_.directory().value());
  writeFileOrDie(store_.statePath(), deep);
  EXPECT_EQ(stateSeen(), CenterState{});
  const auto aside =
      entriesStartingWith(store_.directory().value(), "notification-center.json.corrupt-");
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(readFileOrDie(aside[0]), deep);
}

// What is not a regular file where the state should be is refused, not read: a FIFO would hang
// every access, a link to /dev/zero never end.
TEST_F(CenterStoreTest, StateThatIsNoRegularFileIsAnErrorAtOnce) {
  makeDirsOrDie(store_.directory().value());
  ASSERT_EQ(mkfifo(store_.statePath().c_str(), 0600), 0);
  Status fifo = store_.update([](CenterState&) { return true; });
  ASSERT_FALSE(fifo);
  EXPECT_THAT(fifo.error().description, HasSubstr("not a regular file"));
  ASSERT_EQ(std::remove(store_.statePath().c_str()), 0);
  ASSERT_EQ(symlink("/dev/zero", store_.statePath().c_str()), 0);
  EXPECT_FALSE(store_.update([](CenterState&) { return true; }));
}

TEST_F(CenterStoreTest, UnreadableStateIsAnErrorAndChangesNothing) {
  testing::makeDirsOrDie(store_.statePath());  // a folder where the file should be
  bool ran = false;
  Status status = store_.update([&](CenterState&) {
    ran = true;
    return true;
  });
  ASSERT_FALSE(status.ok());
  EXPECT_THAT(status.error().description, HasSubstr(store_.statePath()));
  EXPECT_FALSE(ran);
  EXPECT_TRUE(std::filesystem::is_directory(store_.statePath()));
}

// The user's folders refused the state folder: no access reaches the file system, and each says
// why.
TEST(CenterStoreFaultTest, RefusedFolderFailsEveryAccessWithTheReason) {
  testing::InMemoryFileSystem files;
  SettableClock clock;
  const Error refused{"quorvel.folders", 2, "the home folder (/) is the root folder"};
  CenterStore store(refused, files, clock);
  bool ran = false;
  Status status = store.update([&](CenterState&) {
    ran = true;
    return true;
  });
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), refused);
  EXPECT_FALSE(ran);
  EXPECT_THAT(files.log(), ::testing::IsEmpty());
}

TEST(CenterStoreFaultTest, TruncatedStateIsKeptAsideWholeAndTheCentreStartsEmpty) {
  PosixFileSystem files;
  SettableClock clock{1700000000.0};
  CenterState full;
  full.authorizationStatus = kAuthorizationAuthorized;
  for (int i = 0; i < 3; ++i) {
    StoredNotification entry;
    entry.request.identifier = "quorvel." + std::to_string(i);
    entry.request.content.title = "Title " + std::to_string(i);
    full.pending.push_back(entry);
  }
  const std::string whole = serializeCenterState(full);
  ASSERT_TRUE(parseCenterState(whole).ok());
  const std::size_t end = whole.find_last_not_of(" \n");
  const std::size_t cuts[] = {1, 2, 17, end / 2, end - 1, end};
  for (std::size_t i = 0; i < std::size(cuts); ++i) {
    TempDir dir;
    CenterStore store(dir.file("state"), files, clock);
    makeDirsOrDie(store.directory().value());
    const std::string truncated = whole.substr(0, cuts[i]);
    writeFileOrDie(store.statePath(), truncated);
    CenterState seen;
    seen.authorizationStatus = 99;
    ASSERT_TRUE(store.update([&](CenterState& state) {
      seen = state;
      state.authorizationStatus = kAuthorizationDenied;
      return true;
    })) << "cut "
        << i;
    EXPECT_EQ(seen, CenterState{}) << "cut " << i;
    ErrorOr<CenterState> stored = parseCenterState(readFileOrDie(store.statePath()));
    ASSERT_TRUE(stored.ok()) << "cut " << i;
    EXPECT_EQ(stored.value().authorizationStatus, kAuthorizationDenied) << "cut " << i;
    const auto aside =
        entriesStartingWith(store.directory().value(), "notification-center.json.corrupt-");
    ASSERT_EQ(aside.size(), 1u) << "cut " << i;
    EXPECT_EQ(readFileOrDie(aside[0]), truncated) << "cut " << i;
  }
}

// Counts the calls and checks that the store's lock is free by then (the presenter takes it to
// read the state).
class CountingWakeup final : public PresenterWakeup {
 public:
  CountingWakeup(FileSystem& files, std::string lockPath)
      : files_(files), lockPath_(std::move(lockPath)) {}
  void stateChanged() override {
    ++calls;
    ErrorOr<std::unique_ptr<FileLock>> lock = files_.lockFile(lockPath_, /*wait=*/false);
    EXPECT_TRUE(lock.ok() && lock.value() != nullptr) << "told while the lock was held";
  }
  int calls = 0;

 private:
  FileSystem& files_;
  std::string lockPath_;
};

TEST(CenterStorePresenterTest, PresenterIsToldOfWritesThatLeaveWorkForIt) {
  PosixFileSystem posix;
  testing::FaultyFileSystem files(posix);
  SettableClock clock;
  TempDir dir;
  CountingWakeup wakeup(files, dir.file("state/notification-center.lock"));
  CenterStore store(dir.file("state"), files, clock, nullptr, &wakeup);
  auto entry = [](const char* identifier) {
    StoredNotification stored;
    stored.request.identifier = identifier;
    stored.fireAtMs = 5;
    return stored;
  };
  struct Step {
    const char* what;
    std::function<bool(CenterState&)> change;
    bool told;
  } steps[] = {
      {"a setting, nothing pending",
       [](CenterState& state) {
         state.authorizationStatus = kAuthorizationAuthorized;
         return true;
       },
       false},
      {"a request added",
       [&](CenterState& state) {
         state.pending.push_back(entry("a"));
         return true;
       },
       true},
      {"a read that changes nothing", [](CenterState&) { return false; }, false},
      {"a setting while a request is pending",
       [](CenterState& state) {
         state.promptAnswer = PromptAnswer::kDeny;
         return true;
       },
       true},
      {"the request delivered",
       [](CenterState& state) { return !deliverDueRequests(state, 5).empty(); }, false},
      {"a delivered notification marked, none removed",
       [](CenterState& state) {
         state.delivered[0].desktopHandled = true;
         return true;
       },
       false},
      {"the delivered notification removed",
       [](CenterState& state) { return removeByIdentifier(state.delivered, {"a"}); }, true},
  };
  for (const Step& step : steps) {
    const int before = wakeup.calls;
    ASSERT_TRUE(store.update(step.change)) << step.what;
    EXPECT_EQ(wakeup.calls - before, step.told ? 1 : 0) << step.what;
  }

  // A write that fails changed nothing the presenter could see.
  files.failWhen(testing::FaultyFileSystem::Call::kWriteFileAtomically, "notification-center", EIO);
  const int before = wakeup.calls;
  EXPECT_FALSE(store.update([&](CenterState& state) {
    state.pending.push_back(entry("b"));
    return true;
  }));
  EXPECT_EQ(wakeup.calls, before);
}

// A symbolic link planted where the store creates its lock file is never followed.
TEST(PlantedLinkFaultTest, LinkAtTheCentreLockIsNeverFollowed) {
  PosixFileSystem files;
  SettableClock clock;
  testing::expectPlantedLinkIsNotFollowed(
      "notification-center.lock", [&](const std::string& folder) {
        (void)CenterStore(folder, files, clock).update([](CenterState& state) {
          state.authorizationStatus = kAuthorizationDenied;
          return true;
        });
      });
}

// Files that the store creates are private to the user.
TEST(CreatedFileModeFaultTest, NewCentreFilesArePrivate) {
  PosixFileSystem files;
  SettableClock clock;
  TempDir dir;
  CenterStore center(dir.file("state"), files, clock);
  ASSERT_TRUE(center.update([](CenterState&) { return true; }));
  for (const std::string& path : {center.statePath(), center.lockPath()}) {
    struct stat info {};
    ASSERT_EQ(lstat(path.c_str(), &info), 0) << path;
    EXPECT_TRUE(S_ISREG(info.st_mode)) << path;
    EXPECT_EQ(info.st_mode & 07777, 0600u) << path;
  }
}

}  // namespace
}  // namespace quorvel
