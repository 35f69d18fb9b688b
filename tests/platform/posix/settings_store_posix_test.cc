#include "platform/posix/settings_store_posix.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <plist/plist.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/file_system_posix.h"
#include "platform/posix/property_list.h"
#include "tests/support/deep_property_list.h"
#include "tests/support/fakes.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/file_system_wrapper.h"
#include "tests/support/temp_dir.h"

namespace quorvel {
namespace {

using ::quorvel::testing::entriesStartingWith;
using ::quorvel::testing::FaultyFileSystem;
using ::quorvel::testing::makeDirsOrDie;
using ::quorvel::testing::readFileOrDie;
using ::quorvel::testing::rewriteInPlaceOrDie;
using ::quorvel::testing::SettableClock;
using ::quorvel::testing::TempDir;
using ::quorvel::testing::writeFileOrDie;

std::vector<std::string> corruptCopies(const std::string& folder) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::string name = entry.path().filename().string();
    if (name.starts_with("defaults.plist.corrupt-")) found.push_back(entry.path().string());
  }
  return found;
}

class PosixSettingsStoreTest : public ::testing::Test {
 protected:
  PosixSettingsStoreTest() : folder_(dir_.file("config/quorvel-notifications")) {}

  PosixFileSystem files_;
  SettableClock clock_;
  TempDir dir_;
  std::string folder_;
  PosixSettingsStore store_{folder_, files_, clock_};
};

TEST_F(PosixSettingsStoreTest, KeepsStringsAndBytesApartAndPersists) {
  const std::string plan("[{\"id\":\"a\"}]\0\xff\x01 bytes", 20);
  const std::string launcher = "/opt/Quorvel App/bin/quorvel \"x\" <&>";
  EXPECT_TRUE(store_.setString("launcher", launcher));
  EXPECT_TRUE(store_.setData("plan", plan));

  PosixSettingsStore reopened(folder_, files_, clock_);
  EXPECT_EQ(reopened.stringForKey("launcher"), launcher);
  EXPECT_EQ(reopened.dataForKey("plan"), plan);
  EXPECT_EQ(reopened.dataForKey("launcher"), std::nullopt) << "a string is not bytes";
  EXPECT_EQ(reopened.stringForKey("plan"), std::nullopt) << "bytes are not a string";
  EXPECT_EQ(reopened.stringForKey("absent"), std::nullopt);

  const std::string text = readFileOrDie(store_.filePath());
  EXPECT_TRUE(text.starts_with("<?xml")) << text;
  EXPECT_NE(text.find("<data>"), std::string::npos) << text;
  struct stat info {};
  ASSERT_EQ(stat(store_.filePath().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(PosixSettingsStoreTest, ChangesReplaceAndRemoveSingleKeys) {
  EXPECT_TRUE(store_.setString("launcher", "/old"));
  EXPECT_TRUE(store_.setData("plan", "[]"));
  EXPECT_TRUE(store_.setString("launcher", "/new"));
  EXPECT_TRUE(store_.setData("launcher", "now bytes"));
  EXPECT_EQ(store_.stringForKey("launcher"), std::nullopt);
  EXPECT_EQ(store_.dataForKey("launcher"), "now bytes");
  EXPECT_TRUE(store_.removeObject("plan"));
  EXPECT_TRUE(store_.removeObject("never there"));
  EXPECT_EQ(store_.dataForKey("plan"), std::nullopt);
  EXPECT_EQ(store_.dataForKey("launcher"), "now bytes");
}

TEST_F(PosixSettingsStoreTest, MissingFileReadsEmptyAndReadsSeeOtherWriters) {
  EXPECT_EQ(store_.stringForKey("launcher"), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(folder_)) << "a read creates nothing";
  PosixSettingsStore other(folder_, files_, clock_);
  EXPECT_TRUE(other.setString("launcher", "/from/other"));
  EXPECT_EQ(store_.stringForKey("launcher"), "/from/other");
}

// libplist parses, writes and frees by recursion: a file nested deeper than the agent's own ever
// is counts as corrupt before libplist sees it, so that it cannot exhaust the stack of every run.
TEST_F(PosixSettingsStoreTest, FileNestedTooDeeplyIsCorrupt) {
  using testing::deepBinaryPropertyList;
  using testing::deepXmlPropertyList;
  struct Case {
    std::string bytes;
    bool readable;
  } cases[] = {
      {deepXmlPropertyList(kMaxPropertyListNesting - 1, "/bin/tool"), true},
      {deepBinaryPropertyList(kMaxPropertyListNesting - 1, "/bin/tool"), true},
      {deepXmlPropertyList(kMaxPropertyListNesting, "/bin/tool"), false},
      {deepBinaryPropertyList(kMaxPropertyListNesting, "/bin/tool"), false},
      {deepXmlPropertyList(300'000, "/bin/tool"), false},
      {deepBinaryPropertyList(300'000, "/bin/tool"), false},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    TempDir dir;
    PosixSettingsStore store(dir.path(), files_, clock_);
    writeFileOrDie(store.filePath(), cases[i].bytes);
    EXPECT_EQ(store.stringForKey("launcher"),
              cases[i].readable ? std::optional<std::string>("/bin/tool") : std::nullopt)
        << "case " << i;
    EXPECT_TRUE(store.setData("plan", "[]")) << "case " << i;
    EXPECT_EQ(store.dataForKey("plan"), "[]") << "case " << i;
    EXPECT_EQ(corruptCopies(dir.path()).size(), cases[i].readable ? 0u : 1u) << "case " << i;
  }
}

TEST_F(PosixSettingsStoreTest, ReadsBinaryPropertyLists) {
  plist_t dictionary = plist_new_dict();
  plist_dict_set_item(dictionary, "launcher", plist_new_string("/bin/tool"));
  plist_dict_set_item(dictionary, "plan", plist_new_data("\x00\x01", 2));
  char* binary = nullptr;
  uint32_t length = 0;
  plist_to_bin(dictionary, &binary, &length);
  std::filesystem::create_directories(folder_);
  writeFileOrDie(store_.filePath(), std::string(binary, length));
  plist_to_bin_free(binary);
  plist_free(dictionary);

  EXPECT_EQ(store_.stringForKey("launcher"), "/bin/tool");
  EXPECT_EQ(store_.dataForKey("plan"), std::string("\x00\x01", 2));
}

TEST_F(PosixSettingsStoreTest, CorruptFileReadsEmptyAndIsKeptAsideAtTheNextChange) {
  const std::string cases[] = {"not a property list", "<?xml version=\"1.0\"?><plist><dict>",
                               "<plist version=\"1.0\"><array/></plist>"};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    TempDir dir;
    testing::RecordingLogger logger;
    PosixSettingsStore store(dir.path(), files_, clock_, &logger);
    writeFileOrDie(store.filePath(), cases[i]);
    EXPECT_EQ(store.stringForKey("launcher"), std::nullopt) << "case " << i;
    EXPECT_TRUE(corruptCopies(dir.path()).empty()) << "case " << i << ": a read moves nothing";

    EXPECT_TRUE(store.setString("launcher", "/bin/tool"));
    EXPECT_EQ(store.stringForKey("launcher"), "/bin/tool") << "case " << i;
    std::vector<std::string> copies = corruptCopies(dir.path());
    ASSERT_EQ(copies.size(), 1u) << "case " << i;
    EXPECT_EQ(readFileOrDie(copies[0]), cases[i]) << "case " << i;
    EXPECT_EQ(logger.text(), "set aside the corrupt file " + store.filePath() + " as " + copies[0] +
                                 " and started afresh: not a dictionary property list\n");
  }
}

TEST_F(PosixSettingsStoreTest, ValueTheFileCannotCarryIsRefusedAndNothingIsLost) {
  EXPECT_TRUE(store_.setString("launcher", "/bin/tool"));
  const std::string before = readFileOrDie(store_.filePath());
  // A NUL byte, control characters and a carriage return would not read back as they were.
  for (const std::string& value : {std::string("/bin/\0evil", 10), std::string("/bin/\x01x"),
                                   std::string("/bin/\x1b[31m"), std::string("/bin/a\rb")}) {
    Status stored = store_.setString("launcher", value);
    ASSERT_FALSE(stored);
    EXPECT_NE(stored.error().description.find("cannot store \"launcher\""), std::string::npos);
    EXPECT_EQ(store_.stringForKey("launcher"), "/bin/tool");
    EXPECT_EQ(readFileOrDie(store_.filePath()), before);
  }
}

TEST_F(PosixSettingsStoreTest, ConcurrentChangesFromThreadsAreAllKept) {
  constexpr int kThreads = 4;
  constexpr int kKeysPerThread = 15;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      PosixSettingsStore own(folder_, files_, clock_);
      for (int i = 0; i < kKeysPerThread; ++i) {
        std::string key = "t" + std::to_string(t) + "k" + std::to_string(i);
        // Half through a store shared between threads, half through one of its own.
        EXPECT_TRUE((i % 2 == 0 ? store_ : own).setString(key, key));
      }
    });
  }
  for (std::thread& writer : writers) writer.join();
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kKeysPerThread; ++i) {
      std::string key = "t" + std::to_string(t) + "k" + std::to_string(i);
      EXPECT_EQ(store_.stringForKey(key), key);
    }
  }
}

TEST_F(PosixSettingsStoreTest, ConcurrentChangesFromTwoProcessesAreAllKept) {
  constexpr int kKeys = 40;
  EXPECT_TRUE(store_.setData("plan", "shared"));
  pid_t child = fork();
  ASSERT_NE(child, -1);
  const std::string prefix = child == 0 ? "child" : "parent";
  {
    PosixSettingsStore store(folder_, files_, clock_);
    for (int i = 0; i < kKeys; ++i) {
      EXPECT_TRUE(store.setString(prefix + std::to_string(i), std::to_string(i)));
    }
  }
  if (child == 0) _exit(0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (const char* side : {"child", "parent"}) {
    for (int i = 0; i < kKeys; ++i) {
      EXPECT_EQ(store_.stringForKey(side + std::to_string(i)), std::to_string(i)) << side << i;
    }
  }
  EXPECT_EQ(store_.dataForKey("plan"), "shared");
}

// A settings file cut short anywhere reads as empty, is kept aside whole at the next change, and
// the change is stored.
TEST(SettingsFaultTest, TruncatedFileIsKeptAsideWholeAndTheChangeIsStored) {
  PosixFileSystem files;
  SettableClock clock;
  std::string whole;
  {
    TempDir dir;
    PosixSettingsStore store(dir.path(), files, clock);
    EXPECT_TRUE(store.setString("launcher", "/Applications/Quorvel.app/Contents/MacOS/Quorvel"));
    EXPECT_TRUE(store.setData("plan", std::string(300, 'p')));
    whole = readFileOrDie(store.filePath());
  }
  ASSERT_GT(whole.size(), 100u);
  // Every cut drops content: the end of the dictionary at least. (The property list parser does
  // not insist on the closing plist tag, and nothing is lost without it.)
  const std::size_t end = whole.rfind("</dict>") + 2;
  const std::size_t cuts[] = {1, 5, 39, end / 3, end / 2, end - 9, end};
  for (std::size_t i = 0; i < std::size(cuts); ++i) {
    TempDir dir;
    PosixSettingsStore store(dir.path(), files, clock);
    const std::string truncated = whole.substr(0, cuts[i]);
    writeFileOrDie(store.filePath(), truncated);
    EXPECT_EQ(store.dataForKey("plan"), std::nullopt) << "cut " << i;

    EXPECT_TRUE(store.setData("plan", "[]"));
    EXPECT_EQ(store.dataForKey("plan"), "[]") << "cut " << i;
    const auto aside = entriesStartingWith(dir.path(), "defaults.plist.corrupt-");
    ASSERT_EQ(aside.size(), 1u) << "cut " << i;
    EXPECT_EQ(readFileOrDie(aside[0]), truncated) << "cut " << i;
  }
}

// When the corrupt file cannot be set aside, or the new file cannot be written, nothing of the
// corrupt file is lost, and the next change succeeds.
TEST(SettingsFaultTest, FailedWritesNeverLoseTheCorruptFile) {
  PosixFileSystem real;
  SettableClock clock;
  const std::string corrupt = "<plist><dict><key>launcher</key>";
  struct Case {
    const char* name;
    FaultyFileSystem::Call failing;
    bool stillInPlace;  // else it is in one file set aside
  } cases[] = {
      {"setting it aside fails", FaultyFileSystem::Call::kMoveItem, true},
      {"the new file fails", FaultyFileSystem::Call::kWriteFileAtomically, false},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    TempDir dir;
    FaultyFileSystem files(real);
    PosixSettingsStore store(dir.path(), files, clock);
    writeFileOrDie(store.filePath(), corrupt);
    files.failWhen(cases[i].failing, "/defaults.plist", ENOSPC);
    EXPECT_FALSE(store.setString("launcher", "/bin/tool"));
    EXPECT_EQ(files.injectedFailures(), 1);
    const auto asideAfterFault = entriesStartingWith(dir.path(), "defaults.plist.corrupt-");
    if (cases[i].stillInPlace) {
      EXPECT_EQ(readFileOrDie(store.filePath()), corrupt);
      EXPECT_TRUE(asideAfterFault.empty());
    } else {
      ASSERT_EQ(asideAfterFault.size(), 1u);
      EXPECT_EQ(readFileOrDie(asideAfterFault[0]), corrupt);
    }

    files.clearFaults();
    EXPECT_TRUE(store.setString("launcher", "/bin/tool"));
    EXPECT_EQ(store.stringForKey("launcher"), "/bin/tool");
    const auto aside = entriesStartingWith(dir.path(), "defaults.plist.corrupt-");
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(readFileOrDie(aside[0]), corrupt);
  }
}

// What stands where the settings file or its folder should be, as it may after a crash or a
// mistake: reads answer nothing, changes are refused, and what is there stays as it was.
TEST(SettingsFaultTest, UnreadableFileOrFolderRefusesChangesAndKeepsWhatIsThere) {
  PosixFileSystem files;
  SettableClock clock;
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
    PosixSettingsStore store(folder, files, clock);
    EXPECT_FALSE(store.setString("launcher", "/bin/tool")) << cases[i].name;
    EXPECT_FALSE(store.removeObject("plan")) << cases[i].name;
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

// The user's folders refused the settings folder (a home that is the root folder, say): nothing
// is read or written anywhere, and every change says why.
TEST(SettingsFaultTest, RefusedFolderReadsNothingAndRefusesEveryChange) {
  PosixFileSystem files;
  SettableClock clock;
  const Error refused{"quorvel.folders", 2, "the home folder (/) is the root folder"};
  PosixSettingsStore store(refused, files, clock);
  EXPECT_EQ(store.stringForKey("launcher"), std::nullopt);
  EXPECT_EQ(store.dataForKey("plan"), std::nullopt);
  for (const Status& change : {store.setString("launcher", "/bin/tool"),
                               store.setData("plan", "[]"), store.removeObject("plan")}) {
    ASSERT_FALSE(change);
    EXPECT_EQ(change.error(), refused);
  }
}

// A symbolic link planted where the store creates its lock file is never followed.
TEST(PlantedLinkFaultTest, LinkAtTheSettingsLockIsNeverFollowed) {
  PosixFileSystem files;
  SettableClock clock;
  testing::expectPlantedLinkIsNotFollowed("defaults.plist.lock", [&](const std::string& folder) {
    EXPECT_FALSE(PosixSettingsStore(folder, files, clock).setString("launcher", "/bin/tool"));
  });
}

// Counts the reads and the atomic writes that reach the real file system, the writes with their
// durability.
class CountingFileSystem final : public testing::FileSystemWrapper {
 public:
  using FileSystemWrapper::FileSystemWrapper;
  ErrorOr<std::string> readFile(const std::string& path, std::uintmax_t maxBytes) override {
    ++reads;
    return target().readFile(path, maxBytes);
  }
  Status writeFileAtomically(const std::string& path, std::string_view bytes,
                             WriteDurability durability, FileAccess access) override {
    writes.push_back(durability);
    return target().writeFileAtomically(path, bytes, durability, access);
  }
  int reads = 0;
  std::vector<WriteDurability> writes;
};

ino_t inodeOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return info.st_ino;
}

// A change to what is already stored leaves the file alone (no temporary file, no sync, no
// rename: the same inode); any real change is written durably and reads back.
TEST(SettingsWriteTest, OnlyRealChangesAreWrittenAndTheyAreWrittenDurably) {
  PosixFileSystem real;
  CountingFileSystem files(real);
  SettableClock clock;
  TempDir dir;
  PosixSettingsStore store(dir.file("config"), files, clock);
  ASSERT_TRUE(store.setString("launcher", "/bin/tool"));
  ASSERT_TRUE(store.setData("plan", "[]"));
  struct Case {
    const char* name;
    std::function<Status()> change;
    bool written;
    std::optional<std::string> launcher;  // as a string afterwards
    std::optional<std::string> plan;      // as bytes afterwards
  };
  const Case cases[] = {
      {"the same string", [&] { return store.setString("launcher", "/bin/tool"); }, false,
       "/bin/tool", "[]"},
      {"the same bytes", [&] { return store.setData("plan", "[]"); }, false, "/bin/tool", "[]"},
      {"the same text as bytes", [&] { return store.setData("launcher", "/bin/tool"); }, true,
       std::nullopt, "[]"},
      {"the same text as a string again", [&] { return store.setString("launcher", "/bin/tool"); },
       true, "/bin/tool", "[]"},
      {"changed bytes", [&] { return store.setData("plan", "[ ]"); }, true, "/bin/tool", "[ ]"},
      {"bytes that only grow", [&] { return store.setData("plan", "[ ]x"); }, true, "/bin/tool",
       "[ ]x"},
      {"a value back after another writer changed it",
       [&] {
         PosixSettingsStore other(dir.file("config"), real, clock);
         EXPECT_TRUE(other.setData("plan", "[1]"));
         return store.setData("plan", "[ ]x");
       },
       true, "/bin/tool", "[ ]x"},
      {"an absent key removed", [&] { return store.removeObject("absent"); }, false, "/bin/tool",
       "[ ]x"},
      {"a key removed", [&] { return store.removeObject("plan"); }, true, "/bin/tool",
       std::nullopt},
  };
  for (const Case& c : cases) {
    const ino_t before = inodeOf(store.filePath());
    const std::size_t writesBefore = files.writes.size();
    ASSERT_TRUE(c.change()) << c.name;
    EXPECT_EQ(files.writes.size() - writesBefore, c.written ? 1u : 0u) << c.name;
    if (c.written && files.writes.size() > writesBefore) {
      EXPECT_EQ(files.writes.back(), WriteDurability::kDurable) << c.name;
    }
    // Only a file left alone says so by its inode: two writes in a row may give the first
    // file's inode number to the second.
    if (!c.written) {
      EXPECT_EQ(inodeOf(store.filePath()), before) << c.name;
    }
    EXPECT_EQ(entriesStartingWith(dir.file("config"), ".defaults.plist.tmp."),
              std::vector<std::string>{})
        << c.name;
    PosixSettingsStore reopened(dir.file("config"), real, clock);
    EXPECT_EQ(reopened.stringForKey("launcher"), c.launcher) << c.name;
    EXPECT_EQ(reopened.dataForKey("plan"), c.plan) << c.name;
  }
}

// What a "synchronize" that changes nothing asks of the settings (the launcher, its removal when
// there is none, the plan, the same plan stored again) reads the file once, and the changes that
// change nothing wait for no lock; a file that another writer changed since, even in place with
// its size kept, is read again.
TEST(SettingsReadTest, TheFileIsReadOnceWhileItStaysTheVersionLastRead) {
  PosixFileSystem real;
  CountingFileSystem files(real);
  SettableClock clock;
  TempDir dir;
  ASSERT_TRUE(PosixSettingsStore(dir.file("config"), real, clock).setData("plan", "[1]"));
  PosixSettingsStore store(dir.file("config"), files, clock);
  // Another process holds the lock meanwhile.
  int lock = open((store.filePath() + ".lock").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(flock(lock, LOCK_EX), 0);
  auto run = std::async(std::launch::async, [&store] {
    EXPECT_EQ(store.stringForKey("launcher"), std::nullopt);
    EXPECT_TRUE(store.removeObject("launcher"));
    EXPECT_EQ(store.dataForKey("plan"), "[1]");
    EXPECT_TRUE(store.setData("plan", "[1]"));
  });
  // Generous: only a change that waits for the lock takes this long; the lock is released anyway.
  const bool done = run.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  flock(lock, LOCK_UN);
  close(lock);
  ASSERT_TRUE(done) << "a change that changes nothing waited for the lock";
  EXPECT_EQ(files.reads, 1);
  EXPECT_TRUE(files.writes.empty());

  // "[1]" and "[2]" are "WzFd" and "WzJd" in the file: the same size.
  std::string text = readFileOrDie(store.filePath());
  const std::size_t at = text.find("WzFd");
  ASSERT_NE(at, std::string::npos) << text;
  text.replace(at, 4, "WzJd");
  rewriteInPlaceOrDie(store.filePath(), text, /*secondsLater=*/1);
  EXPECT_EQ(store.dataForKey("plan"), "[2]");
  EXPECT_EQ(files.reads, 2);
}

// Files that the store creates are private to the user, and a file that others could read is
// private again once it is rewritten.
TEST(CreatedFileModeFaultTest, NewSettingsFilesArePrivateAndRewrittenOnesBecomePrivate) {
  PosixFileSystem files;
  SettableClock clock;
  TempDir dir;
  PosixSettingsStore settings(dir.file("config"), files, clock);
  EXPECT_TRUE(settings.setString("launcher", "/bin/tool"));
  for (const std::string& path : {settings.filePath(), settings.filePath() + ".lock"}) {
    struct stat info {};
    ASSERT_EQ(lstat(path.c_str(), &info), 0) << path;
    EXPECT_TRUE(S_ISREG(info.st_mode)) << path;
    EXPECT_EQ(info.st_mode & 07777, 0600u) << path;
  }
  ASSERT_EQ(chmod(settings.filePath().c_str(), 0644), 0);
  EXPECT_TRUE(settings.setString("launcher", "/bin/other"));
  struct stat info {};
  ASSERT_EQ(stat(settings.filePath().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
}

}  // namespace
}  // namespace quorvel
