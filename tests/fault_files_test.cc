// Faults of the files the agent keeps: writers killed mid-write, truncated or unreadable state,
// failing writes and planted symbolic links.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/local/center_state.h"
#include "platform/local/center_store.h"
#include "platform/posix/file_system_posix.h"
#include "platform/posix/settings_store_posix.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/temp_dir.h"

namespace quorvel {
namespace {

using ::quorvel::testing::entriesOf;
using ::quorvel::testing::FaultyFileSystem;
using ::quorvel::testing::makeDirsOrDie;
using ::quorvel::testing::readFileOrDie;
using ::quorvel::testing::TempDir;
using ::quorvel::testing::writeFileOrDie;

std::vector<std::string> entriesStartingWith(const std::string& folder, const std::string& start) {
  std::vector<std::string> found;
  for (const std::string& name : entriesOf(folder)) {
    if (name.starts_with(start)) found.push_back(folder + "/" + name);
  }
  return found;
}

class FixedClock final : public Clock {
 public:
  double secondsSinceEpoch() override { return 1700000000.0; }
};

// Two versions of a file large enough that a write takes many system calls, so that a kill lands
// at every stage: creating the temporary file, writing it, renaming it.
std::string version(char fill, std::size_t size) {
  std::string bytes = std::string(1, fill) + ":";
  bytes += std::string(size, fill);
  return bytes;
}

TEST(AtomicWriteFaultTest, WriterKilledAtAnyPointLeavesAWholeFileAndTheNextWriteCleansUp) {
  TempDir dir;
  const std::string target = dir.file("state.json");
  const std::string versions[] = {version('a', 3 << 20), version('b', 2 << 20)};
  writeFileOrDie(target, versions[0]);
  ASSERT_EQ(chmod(target.c_str(), 0640), 0);
  PosixFileSystem files;
  std::mt19937 random(20240611);
  constexpr int kKills = 25;
  for (int kill = 0; kill < kKills; ++kill) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      PosixFileSystem own;
      for (int i = 0;; ++i) {
        (void)own.writeFileAtomically(target, versions[i % 2], WriteDurability::kReplace);
      }
    }
    std::this_thread::sleep_for(
        std::chrono::microseconds(std::uniform_int_distribution<int>(0, 40000)(random)));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);

    const std::string seen = readFileOrDie(target);
    EXPECT_TRUE(seen == versions[0] || seen == versions[1])
        << "kill " << kill << ": a file of " << seen.size() << " bytes";
    struct stat info {};
    ASSERT_EQ(stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u) << "kill " << kill << ": the mode is kept";
    for (const std::string& leftover : entriesStartingWith(dir.path(), ".state.json.tmp.")) {
      ASSERT_EQ(lstat(leftover.c_str(), &info), 0);
      EXPECT_TRUE(S_ISREG(info.st_mode)) << leftover;
      EXPECT_EQ(info.st_mode & 07777 & ~0640u, 0u)
          << "a temporary file is never more open than its target: " << leftover;
    }

    // The next writer removes what the dead one left and replaces the file whole.
    ASSERT_TRUE(files.writeFileAtomically(target, versions[kill % 2], WriteDurability::kReplace));
    EXPECT_EQ(entriesOf(dir.path()), std::set<std::string>{"state.json"}) << "kill " << kill;
    EXPECT_EQ(readFileOrDie(target), versions[kill % 2]) << "kill " << kill;
  }
}

// A settings file cut short anywhere reads as empty, is kept aside whole at the next change, and
// the change is stored.
TEST(SettingsFaultTest, TruncatedFileIsKeptAsideWholeAndTheChangeIsStored) {
  PosixFileSystem files;
  std::string whole;
  {
    TempDir dir;
    PosixSettingsStore store(dir.path(), files);
    store.setString("launcher", "/Applications/Quorvel.app/Contents/MacOS/Quorvel");
    store.setData("plan", std::string(300, 'p'));
    whole = readFileOrDie(store.filePath());
  }
  ASSERT_GT(whole.size(), 100u);
  // Every cut drops content: the end of the dictionary at least. (The property list parser does
  // not insist on the closing plist tag, and nothing is lost without it.)
  const std::size_t end = whole.rfind("</dict>") + 2;
  const std::size_t cuts[] = {1, 5, 39, end / 3, end / 2, end - 9, end};
  for (std::size_t i = 0; i < std::size(cuts); ++i) {
    TempDir dir;
    PosixSettingsStore store(dir.path(), files);
    const std::string truncated = whole.substr(0, cuts[i]);
    writeFileOrDie(store.filePath(), truncated);
    EXPECT_EQ(store.dataForKey("plan"), std::nullopt) << "cut " << i;

    store.setData("plan", "[]");
    EXPECT_EQ(store.dataForKey("plan"), "[]") << "cut " << i;
    const auto aside = entriesStartingWith(dir.path(), "defaults.plist.corrupt-");
    ASSERT_EQ(aside.size(), 1u) << "cut " << i;
    EXPECT_EQ(readFileOrDie(aside[0]), truncated) << "cut " << i;
  }
}

// When the corrupt file cannot be kept aside, or the new file cannot be written, nothing of the
// corrupt file is lost, and the next change succeeds.
TEST(SettingsFaultTest, FailedWritesNeverLoseTheCorruptFile) {
  PosixFileSystem real;
  const std::string corrupt = "<plist><dict><key>launcher</key>";
  struct Case {
    const char* name;
    std::function<bool(const std::string&)> failing;
    std::size_t asideAfterFault;
  } cases[] = {
      {"the copy aside fails",
       [](const std::string& path) { return path.find(".corrupt-") != std::string::npos; }, 0},
      {"the new file fails",
       [](const std::string& path) { return path.ends_with("/defaults.plist"); }, 1},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    TempDir dir;
    FaultyFileSystem files(real);
    PosixSettingsStore store(dir.path(), files);
    writeFileOrDie(store.filePath(), corrupt);
    files.failWhen(FaultyFileSystem::Call::kWriteFileAtomically, cases[i].failing, ENOSPC);
    store.setString("launcher", "/bin/tool");
    EXPECT_EQ(files.injectedFailures(), 1);
    EXPECT_EQ(readFileOrDie(store.filePath()), corrupt);
    EXPECT_EQ(entriesStartingWith(dir.path(), "defaults.plist.corrupt-").size(),
              cases[i].asideAfterFault);

    files.clearFaults();
    store.setString("launcher", "/bin/tool");
    EXPECT_EQ(store.stringForKey("launcher"), "/bin/tool");
    const auto aside = entriesStartingWith(dir.path(), "defaults.plist.corrupt-");
    ASSERT_FALSE(aside.empty());
    for (const std::string& copy : aside) EXPECT_EQ(readFileOrDie(copy), corrupt) << copy;
  }
}

// What stands where the settings file or its folder should be, as it may after a crash or a
// mistake: reads answer nothing, changes are refused, and what is there stays as it was.
TEST(SettingsFaultTest, UnreadableFileOrFolderRefusesChangesAndKeepsWhatIsThere) {
  PosixFileSystem files;
  struct Case {
    const char* name;
    std::function<void(const std::string& folder)> make;
  } cases[] = {
      {"a folder where the file should be",
       [](const std::string& folder) { makeDirsOrDie(folder + "/defaults.plist/inside"); }},
      {"a file where the folder should be",
       [](const std::string& folder) { writeFileOrDie(folder, "not a folder"); }},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    TempDir dir;
    const std::string folder = dir.file("config");
    cases[i].make(folder);
    PosixSettingsStore store(folder, files);
    store.setString("launcher", "/bin/tool");
    store.removeObject("plan");
    EXPECT_EQ(store.stringForKey("launcher"), std::nullopt) << cases[i].name;
    if (std::filesystem::is_directory(folder)) {
      EXPECT_TRUE(std::filesystem::is_directory(folder + "/defaults.plist/inside"))
          << cases[i].name;
      EXPECT_TRUE(entriesStartingWith(folder, "defaults.plist.corrupt-").empty()) << cases[i].name;
    } else {
      EXPECT_EQ(readFileOrDie(folder), "not a folder") << cases[i].name;
    }
  }
}

TEST(CenterStoreFaultTest, TruncatedStateIsKeptAsideWholeAndTheCentreStartsEmpty) {
  PosixFileSystem files;
  FixedClock clock;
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
    makeDirsOrDie(store.directory());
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
    const auto aside = entriesStartingWith(store.directory(), "notification-center.json.corrupt-");
    ASSERT_EQ(aside.size(), 1u) << "cut " << i;
    EXPECT_EQ(readFileOrDie(aside[0]), truncated) << "cut " << i;
  }
}

// A symbolic link planted where the agent creates a lock file or a temporary file, or left as if
// by a dead writer, is never followed: what it points at stays as it was.
TEST(PlantedLinkFaultTest, LinksAtLockAndTemporaryFileNamesAreNeverFollowed) {
  PosixFileSystem files;
  FixedClock clock;
  struct Case {
    const char* name;
    const char* planted;  // relative to the folder of the file
    std::function<void(const std::string& folder)> write;
  } cases[] = {
      {"settings lock", "defaults.plist.lock",
       [&](const std::string& folder) {
         PosixSettingsStore(folder, files).setString("launcher", "/bin/tool");
       }},
      {"centre lock", "notification-center.lock",
       [&](const std::string& folder) {
         (void)CenterStore(folder, files, clock).update([](CenterState& state) {
           state.authorizationStatus = kAuthorizationDenied;
           return true;
         });
       }},
      {"temporary file of a dead writer", "",
       [&](const std::string& folder) {
         ASSERT_TRUE(
             files.writeFileAtomically(folder + "/result", "OK", WriteDurability::kReplace));
       }},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    TempDir dir;
    const std::string folder = dir.file("folder");
    makeDirsOrDie(folder);
    const std::string victim = dir.file("victim");
    writeFileOrDie(victim, "precious");
    ASSERT_EQ(chmod(victim.c_str(), 0644), 0);
    std::string planted = cases[i].planted;
    if (planted.empty()) {
      // The name of a temporary file whose writer no longer exists.
      pid_t dead = fork();
      if (dead == 0) _exit(0);
      waitpid(dead, nullptr, 0);
      planted = ".result.tmp." + std::to_string(dead) + ".AbCdEf";
    }
    ASSERT_EQ(symlink(victim.c_str(), (folder + "/" + planted).c_str()), 0);

    cases[i].write(folder);

    EXPECT_EQ(readFileOrDie(victim), "precious") << cases[i].name;
    struct stat info {};
    ASSERT_EQ(stat(victim.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u) << cases[i].name;
  }
}

// Files that the stores create are private to the user; a file that exists keeps its mode.
TEST(CreatedFileModeFaultTest, NewFilesArePrivateAndExistingOnesKeepTheirMode) {
  PosixFileSystem files;
  FixedClock clock;
  TempDir dir;
  PosixSettingsStore settings(dir.file("config"), files);
  settings.setString("launcher", "/bin/tool");
  CenterStore center(dir.file("state"), files, clock);
  ASSERT_TRUE(center.update([](CenterState&) { return true; }));
  const std::string created[] = {settings.filePath(), settings.filePath() + ".lock",
                                 center.statePath(), center.lockPath()};
  for (const std::string& path : created) {
    struct stat info {};
    ASSERT_EQ(lstat(path.c_str(), &info), 0) << path;
    EXPECT_TRUE(S_ISREG(info.st_mode)) << path;
    EXPECT_EQ(info.st_mode & 07777, 0600u) << path;
  }
  ASSERT_EQ(chmod(settings.filePath().c_str(), 0640), 0);
  settings.setString("launcher", "/bin/other");
  struct stat info {};
  ASSERT_EQ(stat(settings.filePath().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
}

}  // namespace
}  // namespace quorvel
