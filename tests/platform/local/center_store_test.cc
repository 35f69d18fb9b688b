#include "platform/local/center_store.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "platform/local/center_state_json.h"
#include "platform/local/presenter_wakeup.h"
#include "platform/posix/file_system_posix.h"
#include "tests/support/fakes.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/file_system_wrapper.h"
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

// What can never be read as the state is set aside like a corrupt file, whole, and the centre
// starts empty, so that every access works again: a FIFO (which would hang a read), a link to
// /dev/zero (which would never end), a folder (with what it holds), a file larger than the
// centre reads, and one that the user may not read.
TEST_F(CenterStoreTest, StateThatCanNeverBeReadIsSetAsideAndTheCentreStartsEmpty) {
  enum class Kind { kFifo, kLinkToZero, kFolder, kTooLarge, kNoPermission, kReadRefused };
  const std::pair<Kind, const char*> cases[] = {
      {Kind::kFifo, "a FIFO"},
      {Kind::kLinkToZero, "a link to /dev/zero"},
      {Kind::kFolder, "a folder"},
      {Kind::kTooLarge, "a file larger than the limit"},
      {Kind::kNoPermission, "a file without read permission"},
      // The same refusal (EACCES) for root too, who reads the file above anyway.
      {Kind::kReadRefused, "a file whose read is refused"},
  };
  for (const auto& [kind, name] : cases) {
    SCOPED_TRACE(name);
    if (kind == Kind::kNoPermission && geteuid() == 0) continue;  // root reads it anyway
    TempDir temp;
    testing::FaultyFileSystem faulty(files_);
    CenterStore store(temp.file("state"), faulty, clock_, &logger_);
    makeDirsOrDie(store.directory().value());
    const std::string path = store.statePath();
    switch (kind) {
      case Kind::kFifo:
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        break;
      case Kind::kLinkToZero:
        ASSERT_EQ(symlink("/dev/zero", path.c_str()), 0);
        break;
      case Kind::kFolder:
        makeDirsOrDie(path);
        writeFileOrDie(path + "/kept", "kept");
        break;
      case Kind::kTooLarge:
        writeFileOrDie(path, "{}");
        // Sparse: no disk is taken.
        ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(kMaxCenterStateBytes + 1)), 0);
        break;
      case Kind::kNoPermission:
        writeFileOrDie(path, "{}");
        ASSERT_EQ(chmod(path.c_str(), 0), 0);
        break;
      case Kind::kReadRefused:
        writeFileOrDie(path, "{}");
        faulty.failWhen(testing::FaultyFileSystem::Call::kReadFile, kCenterStateFileName, EACCES);
        break;
    }
    ASSERT_TRUE(store.update([](CenterState& state) {
      state.authorizationStatus = kAuthorizationAuthorized;
      return true;
    }));
    ErrorOr<CenterState> now = parseCenterState(readFileOrDie(path));
    ASSERT_TRUE(now);
    EXPECT_EQ(now.value().authorizationStatus, kAuthorizationAuthorized);
    const auto aside = entriesStartingWith(store.directory().value(),
                                           std::string(kCenterStateFileName) + ".corrupt-");
    ASSERT_EQ(aside.size(), 1u);
    struct stat info {};
    ASSERT_EQ(lstat(aside[0].c_str(), &info), 0);
    switch (kind) {
      case Kind::kFifo:
        EXPECT_TRUE(S_ISFIFO(info.st_mode));
        break;
      case Kind::kLinkToZero:
        EXPECT_TRUE(S_ISLNK(info.st_mode));
        break;
      case Kind::kFolder:
        EXPECT_EQ(readFileOrDie(aside[0] + "/kept"), "kept");
        break;
      case Kind::kTooLarge:
        EXPECT_EQ(static_cast<std::uintmax_t>(info.st_size), kMaxCenterStateBytes + 1);
        break;
      case Kind::kNoPermission:
      case Kind::kReadRefused:
        EXPECT_TRUE(S_ISREG(info.st_mode));
        break;
    }
  }
}

// A read that fails for what may pass (too many open files) is an error: nothing is set aside and
// the change does not run.
TEST_F(CenterStoreTest, AReadThatMayWorkLaterIsAnErrorAndChangesNothing) {
  testing::FaultyFileSystem faulty(files_);
  CenterStore store(temp_.file("state"), faulty, clock_, &logger_);
  makeDirsOrDie(store.directory().value());
  writeFileOrDie(store.statePath(), R"({"authorizationStatus": 2})");
  faulty.failWhen(testing::FaultyFileSystem::Call::kReadFile, kCenterStateFileName, EMFILE);
  bool ran = false;
  Status status = store.update([&](CenterState&) {
    ran = true;
    return true;
  });
  ASSERT_FALSE(status);
  EXPECT_FALSE(ran);
  EXPECT_EQ(readFileOrDie(store.statePath()), R"({"authorizationStatus": 2})");
  EXPECT_TRUE(
      entriesStartingWith(store.directory().value(), "notification-center.json.corrupt-").empty());
}

// A state of at most kMaxCenterStateBytes is written and reads back; a change that would make it
// larger than any later read takes is refused as a whole, and the file stays as it was and
// readable.
TEST_F(CenterStoreTest, WritesAStateUpToTheSizeItReadsAndNoLarger) {
  // A state with one pending request whose body makes its text `bytes` long.
  auto stateOf = [](std::size_t bytes) {
    CenterState state;
    state.authorizationStatus = kAuthorizationAuthorized;
    StoredNotification entry;
    entry.request.identifier = "quorvel.sized";
    state.pending.push_back(entry);
    const std::size_t bare = serializeCenterState(state).size();
    state.pending[0].request.content.body = std::string(bytes - bare, 'x');
    return state;
  };
  struct Case {
    const char* name;
    std::size_t bytes;
    bool written;
  } cases[] = {
      {.name = "one byte more", .bytes = kMaxCenterStateBytes + 1, .written = false},
      {.name = "exactly the limit", .bytes = kMaxCenterStateBytes, .written = true},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(store_.update([](CenterState& state) {
      state = CenterState{};
      state.authorizationStatus = kAuthorizationDenied;
      return true;
    })) << c.name;
    const std::string before = readFileOrDie(store_.statePath());
    CenterState sized = stateOf(c.bytes);
    ASSERT_EQ(serializeCenterState(sized).size(), c.bytes) << c.name;
    Status grown = store_.update([&](CenterState& state) {
      state = sized;
      return true;
    });
    EXPECT_EQ(grown.ok(), c.written) << c.name;
    if (c.written) {
      EXPECT_EQ(std::filesystem::file_size(store_.statePath()), c.bytes) << c.name;
      EXPECT_TRUE(stateSeen() == sized) << c.name << ": the state does not read back";
      continue;
    }
    EXPECT_EQ(grown.error().domain, kCenterStateErrorDomain) << c.name;
    EXPECT_EQ(grown.error().code, kCenterStateFullCode) << c.name;
    // Not EXPECT_EQ: a failure would print the whole state.
    EXPECT_TRUE(readFileOrDie(store_.statePath()) == before) << c.name << ": the file changed";
    EXPECT_EQ(stateSeen().authorizationStatus, kAuthorizationDenied) << c.name;
  }
}

// Reading without the lock sees the whole file as it is while a writer holds the lock, and a
// missing file as the empty state.
TEST_F(CenterStoreTest, ReadingWithoutTheLockNeverWaitsForAWriter) {
  EXPECT_EQ(store_.readWithoutLock().value(), CenterState{});
  ASSERT_TRUE(store_.update([](CenterState& state) {
    state.authorizationStatus = kAuthorizationDenied;
    return true;
  }));
  int lock = open(store_.lockPath().c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(flock(lock, LOCK_EX), 0);
  auto reading = std::async(std::launch::async, [this] { return store_.readWithoutLock(); });
  // Generous: only a read that waits for the lock takes this long; the lock is released anyway.
  const bool answered = reading.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  flock(lock, LOCK_UN);
  close(lock);
  ASSERT_TRUE(answered) << "the read waited for the writer";
  ErrorOr<CenterState> seen = reading.get();
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen.value().authorizationStatus, kAuthorizationDenied);
}

// Counts the reads of the state file.
class CountingFileSystem final : public testing::FileSystemWrapper {
 public:
  using FileSystemWrapper::FileSystemWrapper;
  ErrorOr<std::string> readFile(const std::string& path, std::uintmax_t maxBytes) override {
    if (path.ends_with(kCenterStateFileName)) ++reads;
    return target().readFile(path, maxBytes);
  }
  int reads = 0;
};

// An access that finds the file as the last access left it reads nothing; a file changed since,
// by another process (also in place, with its size kept) or by this store, is read again.
TEST(CenterStoreReadTest, TheFileIsReadOnlyWhenItIsNotTheVersionLastRead) {
  PosixFileSystem real;
  CountingFileSystem files(real);
  SettableClock clock;
  TempDir dir;
  CenterStore store(dir.file("state"), files, clock);
  CenterStore otherProcess(dir.file("state"), real, clock);
  auto setStatus = [](CenterStore& where, std::int64_t status) {
    ASSERT_TRUE(where.update([status](CenterState& state) {
      state.authorizationStatus = status;
      return true;
    }));
  };
  auto statusSeen = [&store] {
    std::int64_t seen = -1;
    EXPECT_TRUE(store.update([&seen](CenterState& state) {
      seen = state.authorizationStatus;
      return false;
    }));
    return seen;
  };
  setStatus(otherProcess, kAuthorizationAuthorized);
  EXPECT_EQ(statusSeen(), kAuthorizationAuthorized);
  EXPECT_EQ(statusSeen(), kAuthorizationAuthorized);
  EXPECT_EQ(store.readWithoutLock().value().authorizationStatus, kAuthorizationAuthorized);
  EXPECT_EQ(files.reads, 1);

  setStatus(otherProcess, kAuthorizationDenied);
  EXPECT_EQ(statusSeen(), kAuthorizationDenied);
  EXPECT_EQ(files.reads, 2);

  // Its own change: made on the state as last read, and read again afterwards.
  setStatus(store, kAuthorizationProvisional);
  EXPECT_EQ(files.reads, 2);
  EXPECT_EQ(statusSeen(), kAuthorizationProvisional);
  EXPECT_EQ(files.reads, 3);

  // Rewritten in place, by hand, with its size kept and another time.
  std::string text = readFileOrDie(store.statePath());
  const std::size_t at = text.find("\"authorizationStatus\": 3");
  ASSERT_NE(at, std::string::npos) << text;
  text.replace(at, std::string_view("\"authorizationStatus\": 3").size(),
               "\"authorizationStatus\": 1");
  testing::rewriteInPlaceOrDie(store.statePath(), text, /*secondsLater=*/1);
  EXPECT_EQ(statusSeen(), kAuthorizationDenied);
  EXPECT_EQ(files.reads, 4);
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
    expectLockFree();
  }
  void ensureRunning() override {
    ++ensured;
    expectLockFree();
  }
  int calls = 0;
  int ensured = 0;

 private:
  void expectLockFree() {
    ErrorOr<std::unique_ptr<FileLock>> lock = files_.lockFile(lockPath_, /*wait=*/false);
    EXPECT_TRUE(lock.ok() && lock.value() != nullptr) << "told while the lock was held";
  }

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
  // Told: a change the presenter must read. Ensured: no such change, but the state holds
  // something for it to show (pending, or delivered and not answered by the person), so one must
  // run.
  struct Step {
    const char* what;
    std::function<bool(CenterState&)> change;
    bool told;
    bool ensured;
  } steps[] = {
      {"a setting, nothing pending",
       [](CenterState& state) {
         state.authorizationStatus = kAuthorizationAuthorized;
         return true;
       },
       false, false},
      {"a read of nothing", [](CenterState&) { return false; }, false, false},
      {"a request added",
       [&](CenterState& state) {
         state.pending.push_back(entry("a"));
         return true;
       },
       true, false},
      {"a read that changes nothing", [](CenterState&) { return false; }, false, true},
      {"a setting while a request is pending",
       [](CenterState& state) {
         state.promptAnswer = PromptAnswer::kDeny;
         return true;
       },
       true, false},
      {"the request delivered",
       [](CenterState& state) { return !deliverDueRequests(state, 5).empty(); }, false, true},
      {"a read while it waits to be shown", [](CenterState&) { return false; }, false, true},
      {"a delivered notification shown, none removed",
       [](CenterState& state) {
         state.delivered[0].desktopStatus = DesktopStatus::kShown;
         return true;
       },
       false, true},
      {"a read while it is shown and not answered", [](CenterState&) { return false; }, false,
       true},
      {"the person answered it",
       [](CenterState& state) {
         state.delivered[0].desktopStatus = DesktopStatus::kHandled;
         return true;
       },
       false, false},
      {"a read once it was answered", [](CenterState&) { return false; }, false, false},
      {"the delivered notification removed",
       [](CenterState& state) { return removeByIdentifier(state.delivered, {"a"}); }, true, false},
  };
  for (const Step& step : steps) {
    const int before = wakeup.calls;
    const int ensuredBefore = wakeup.ensured;
    ASSERT_TRUE(store.update(step.change)) << step.what;
    EXPECT_EQ(wakeup.calls - before, step.told ? 1 : 0) << step.what;
    EXPECT_EQ(wakeup.ensured - ensuredBefore, step.ensured ? 1 : 0) << step.what;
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
