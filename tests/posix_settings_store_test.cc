/*
 * Tests a settings store that keeps string and byte values under keys in a property-list file
 * inside a folder, as seen through the store's own reads and through the bytes it leaves on disk.
 * Each fixture test gets a fresh temporary folder that does not yet exist, plus a store bound to
 * it. Separate instances on the same folder stand in for other writers, whether another store,
 * another thread or a forked process. Every change must reach the file and every read must reflect
 * it. The last test covers only how the default folder is chosen from the environment.
 */
#include <gtest/gtest.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/file_system_posix.h"
#include "platform/posix/settings_store_posix.h"
#include "tests/support/temp_dir.h"

namespace quorvel {
namespace {

using ::quorvel::testing::readFileOrDie;
using ::quorvel::testing::TempDir;
using ::quorvel::testing::writeFileOrDie;

// Lists the files set aside as corrupt copies. It scans only the folder's direct entries, keeping
// those whose name starts with the copy prefix, in the order the directory yields them. If the
// folder is missing, directory_iterator throws.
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
  // The folder sits two levels below the temporary directory and is left uncreated, so the "a read
  // creates nothing" check has something to observe.
  PosixSettingsStoreTest() : folder_(dir_.file("config/quorvel-notifications")) {}

  PosixFileSystem files_;
  TempDir dir_;
  std::string folder_;
  // Members are initialised in declaration order, so folder_ is already set when the store is
  // built from it.
  PosixSettingsStore store_{folder_, files_};
};

TEST_F(PosixSettingsStoreTest, KeepsStringsAndBytesApartAndPersists) {
  // The explicit length of 20 takes bytes past the embedded NUL. Without it, the const char*
  // constructor would stop at the NUL.
  const std::string plan("[{\"id\":\"a\"}]\0\xff\x01 bytes", 20);
  // A space, double quotes and the XML characters <, & and > all have to survive escaping in the
  // text file.
  const std::string launcher = "/opt/Quorvel App/bin/quorvel \"x\" <&>";
  store_.setString("launcher", launcher);
  store_.setData("plan", plan);

  // A second instance has only the file to read from, so both values must already be on disk.
  PosixSettingsStore reopened(folder_, files_);
  EXPECT_EQ(reopened.stringForKey("launcher"), launcher);
  EXPECT_EQ(reopened.dataForKey("plan"), plan);
  // The same key space holds two types, and each accessor answers only for its own type.
  EXPECT_EQ(reopened.dataForKey("launcher"), std::nullopt) << "a string is not bytes";
  EXPECT_EQ(reopened.stringForKey("plan"), std::nullopt) << "bytes are not a string";
  EXPECT_EQ(reopened.stringForKey("absent"), std::nullopt);

  // The file is the XML form of a property list, with the byte value written as a data element.
  const std::string text = readFileOrDie(store_.filePath());
  EXPECT_TRUE(text.starts_with("<?xml")) << text;
  EXPECT_NE(text.find("<data>"), std::string::npos) << text;
  struct stat info {};
  ASSERT_EQ(stat(store_.filePath().c_str(), &info), 0);
  // Only the owner may read or write the file.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// A setter on an existing key replaces both the value and its type. Removing a key that is absent
// changes nothing else.
TEST_F(PosixSettingsStoreTest, ChangesReplaceAndRemoveSingleKeys) {
  store_.setString("launcher", "/old");
  store_.setData("plan", "[]");
  store_.setString("launcher", "/new");
  store_.setData("launcher", "now bytes");
  EXPECT_EQ(store_.stringForKey("launcher"), std::nullopt);
  EXPECT_EQ(store_.dataForKey("launcher"), "now bytes");
  store_.removeObject("plan");
  store_.removeObject("never there");
  EXPECT_EQ(store_.dataForKey("plan"), std::nullopt);
  EXPECT_EQ(store_.dataForKey("launcher"), "now bytes");
}

TEST_F(PosixSettingsStoreTest, MissingFileReadsEmptyAndReadsSeeOtherWriters) {
  EXPECT_EQ(store_.stringForKey("launcher"), std::nullopt);
  // A read of a missing file gives nullopt without creating the folder.
  EXPECT_FALSE(std::filesystem::exists(folder_)) << "a read creates nothing";
  PosixSettingsStore other(folder_, files_);
  other.setString("launcher", "/from/other");
  // store_ read the key before the other instance wrote it, yet now sees the new value, so reads
  // are not served from a copy taken earlier.
  EXPECT_EQ(store_.stringForKey("launcher"), "/from/other");
}

// Builds the file with libplist's binary writer instead of the store, so the store must read the
// binary form as well as its own XML.
TEST_F(PosixSettingsStoreTest, ReadsBinaryPropertyLists) {
  plist_t dictionary = plist_new_dict();
  plist_dict_set_item(dictionary, "launcher", plist_new_string("/bin/tool"));
  plist_dict_set_item(dictionary, "plan", plist_new_data("\x00\x01", 2));
  char* binary = nullptr;
  uint32_t length = 0;
  // plist_to_bin allocates the buffer, which is released below with plist_to_bin_free once it has
  // been copied into a string.
  plist_to_bin(dictionary, &binary, &length);
  // The fixture folder does not exist yet, and writeFileOrDie needs it.
  std::filesystem::create_directories(folder_);
  writeFileOrDie(store_.filePath(), std::string(binary, length));
  plist_to_bin_free(binary);
  plist_free(dictionary);

  EXPECT_EQ(store_.stringForKey("launcher"), "/bin/tool");
  EXPECT_EQ(store_.dataForKey("plan"), std::string("\x00\x01", 2));
}

// The three cases are text that is no property list, XML cut off inside the dictionary, and a
// well-formed list whose root is an array instead of a dictionary.
TEST_F(PosixSettingsStoreTest, CorruptFileReadsEmptyAndIsKeptAsideAtTheNextChange) {
  const std::string cases[] = {"not a property list", "<?xml version=\"1.0\"?><plist><dict>",
                               "<plist version=\"1.0\"><array/></plist>"};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // Each case gets its own folder, so the count of corrupt copies covers that case alone.
    TempDir dir;
    PosixSettingsStore store(dir.path(), files_);
    writeFileOrDie(store.filePath(), cases[i]);
    EXPECT_EQ(store.stringForKey("launcher"), std::nullopt) << "case " << i;
    EXPECT_TRUE(corruptCopies(dir.path()).empty()) << "case " << i << ": a read moves nothing";

    // The first change after a corrupt read writes a fresh file. It also leaves exactly one copy
    // holding the old bytes unchanged.
    store.setString("launcher", "/bin/tool");
    EXPECT_EQ(store.stringForKey("launcher"), "/bin/tool") << "case " << i;
    std::vector<std::string> copies = corruptCopies(dir.path());
    ASSERT_EQ(copies.size(), 1u) << "case " << i;
    EXPECT_EQ(readFileOrDie(copies[0]), cases[i]) << "case " << i;
  }
}

TEST_F(PosixSettingsStoreTest, ValueTheFileCannotCarryIsRefusedAndNothingIsLost) {
  store_.setString("launcher", "/bin/tool");
  const std::string before = readFileOrDie(store_.filePath());
  // The 10-byte string carries an embedded NUL. The store refuses it, so the old value still reads
  // back and the file stays byte for byte as before.
  store_.setString("launcher", std::string("/bin/\0evil", 10));
  EXPECT_EQ(store_.stringForKey("launcher"), "/bin/tool");
  EXPECT_EQ(readFileOrDie(store_.filePath()), before);
}

// There are 4 threads with 15 keys each, which makes 60 distinct keys. Even indexes go through the
// shared store_ and odd ones through a per-thread instance. If any change started from a stale
// copy of the file, it would drop another thread's key and a check below would fail.
TEST_F(PosixSettingsStoreTest, ConcurrentChangesFromThreadsAreAllKept) {
  constexpr int kThreads = 4;
  constexpr int kKeysPerThread = 15;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      PosixSettingsStore own(folder_, files_);
      for (int i = 0; i < kKeysPerThread; ++i) {
        std::string key = "t" + std::to_string(t) + "k" + std::to_string(i);
        // Half through a store shared between threads, half through one of its own.
        (i % 2 == 0 ? store_ : own).setString(key, key);
      }
    });
  }
  // Every writer must finish before the checks read the file.
  for (std::thread& writer : writers) writer.join();
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kKeysPerThread; ++i) {
      std::string key = "t" + std::to_string(t) + "k" + std::to_string(i);
      EXPECT_EQ(store_.stringForKey(key), key);
    }
  }
}

// After the fork both processes run the same loop, differing only in the key prefix. Each writes
// 40 keys, giving 80 in all plus "plan".
TEST_F(PosixSettingsStoreTest, ConcurrentChangesFromTwoProcessesAreAllKept) {
  constexpr int kKeys = 40;
  // Written before the fork, so a lost update from either side would also show up as a missing
  // "plan".
  store_.setData("plan", "shared");
  pid_t child = fork();
  ASSERT_NE(child, -1);
  const std::string prefix = child == 0 ? "child" : "parent";
  {
    // A fresh instance per process, so neither side shares in-memory state with store_.
    PosixSettingsStore store(folder_, files_);
    for (int i = 0; i < kKeys; ++i) {
      store.setString(prefix + std::to_string(i), std::to_string(i));
    }
  }
  // _exit ends the child without leaving the test body. The fixture's destructors and gtest's exit
  // handling therefore run only in the parent.
  if (child == 0) _exit(0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The parent checks both prefixes, so the child's 40 keys must have survived the parent's
  // concurrent writes, and the other way round.
  for (const char* side : {"child", "parent"}) {
    for (int i = 0; i < kKeys; ++i) {
      EXPECT_EQ(store_.stringForKey(side + std::to_string(i)), std::to_string(i)) << side << i;
    }
  }
  EXPECT_EQ(store_.dataForKey("plan"), "shared");
}

// An absolute XDG_CONFIG_HOME is used directly. A relative, empty or unset one falls back to HOME
// plus ".config". The store's folder name is appended in both cases.
TEST(PosixSettingsStoreFolderTest, DefaultFolderFollowsXdgConfigHomeThenHome) {
  const char* savedHome = std::getenv("HOME");
  const char* savedConfig = std::getenv("XDG_CONFIG_HOME");
  // The values are copied now because setenv below may invalidate the pointers that getenv
  // returned.
  const std::string home = savedHome != nullptr ? savedHome : "";
  const std::optional<std::string> config =
      savedConfig != nullptr ? std::optional<std::string>(savedConfig) : std::nullopt;
  struct Case {
    const char* configHome;  // null: unset
    const char* expected;
  } cases[] = {
      {"/xdg/config", "/xdg/config/quorvel-notifications"},
      {"relative/config", "/home/person/.config/quorvel-notifications"},
      {"", "/home/person/.config/quorvel-notifications"},
      {nullptr, "/home/person/.config/quorvel-notifications"},
  };
  PosixFileSystem files;
  // HOME is fixed so the expected fallback paths are known.
  setenv("HOME", "/home/person", 1);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    if (cases[i].configHome != nullptr) {
      setenv("XDG_CONFIG_HOME", cases[i].configHome, 1);
    } else {
      unsetenv("XDG_CONFIG_HOME");
    }
    EXPECT_EQ(PosixSettingsStore::defaultFolder(files), cases[i].expected) << "case " << i;
  }
  // The old values are put back so later tests see the environment they started with.
  if (savedHome != nullptr) setenv("HOME", home.c_str(), 1);
  if (config) {
    setenv("XDG_CONFIG_HOME", config->c_str(), 1);
  } else {
    unsetenv("XDG_CONFIG_HOME");
  }
}

}  // namespace
}  // namespace quorvel
