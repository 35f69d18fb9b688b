#include "platform/posix/file_system_posix.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "tests/support/temp_dir.h"

namespace quorvel {
namespace {

using ::quorvel::testing::entriesOf;
using ::quorvel::testing::makeDirsOrDie;
using ::quorvel::testing::readFileOrDie;
using ::quorvel::testing::rewriteInPlaceOrDie;
using ::quorvel::testing::TempDir;
using ::quorvel::testing::writeFileOrDie;

mode_t permissionsOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// A pid that belonged to a process that has ended and been reaped.
pid_t deadPid() {
  pid_t child = fork();
  if (child == 0) _exit(0);
  int status = 0;
  waitpid(child, &status, 0);
  return child;
}

std::string realPath(const std::string& path) {
  char* resolved = realpath(path.c_str(), nullptr);
  std::string out = resolved != nullptr ? resolved : path;
  std::free(resolved);
  return out;
}

// Two versions of a file large enough that a write takes many system calls, so that a kill lands
// at every stage: creating the temporary file, writing it, renaming it.
std::string version(char fill, std::size_t size) {
  std::string bytes = std::string(1, fill) + ":";
  bytes += std::string(size, fill);
  return bytes;
}

std::vector<std::string> entriesStartingWith(const std::string& folder, const std::string& start) {
  std::vector<std::string> found;
  for (const std::string& name : entriesOf(folder)) {
    if (name.starts_with(start)) found.push_back(folder + "/" + name);
  }
  return found;
}

// A limit that no file of these tests reaches.
constexpr std::uintmax_t kAnySize = std::uintmax_t{1} << 40;

class PosixFileSystemTest : public ::testing::Test {
 protected:
  PosixFileSystem files_;
  TempDir dir_;
};

TEST_F(PosixFileSystemTest, AtomicWriteCreatesPrivateFileAndLeavesNoTemporaryFile) {
  const WriteDurability durabilities[] = {WriteDurability::kReplace, WriteDurability::kDurable};
  std::string bytes("binary\0\xff content", 17);
  bytes += std::string(300000, 'x');  // larger than one write() may take at once
  for (std::size_t i = 0; i < std::size(durabilities); ++i) {
    TempDir dir;
    const std::string target = dir.file("out");
    ASSERT_TRUE(
        files_.writeFileAtomically(target, bytes, durabilities[i], FileAccess::kKeepExisting))
        << "case " << i;
    EXPECT_EQ(readFileOrDie(target), bytes) << "case " << i;
    EXPECT_EQ(permissionsOf(target), 0600u) << "case " << i;
    EXPECT_EQ(entriesOf(dir.path()), std::set<std::string>{"out"}) << "case " << i;
  }
}

TEST_F(PosixFileSystemTest, AtomicWriteKeepsModeOfExistingTarget) {
  const std::string target = dir_.file("out");
  writeFileOrDie(target, "old content that is longer");
  ASSERT_EQ(chmod(target.c_str(), 0640), 0);
  ASSERT_TRUE(files_.writeFileAtomically(target, "new", WriteDurability::kDurable,
                                         FileAccess::kKeepExisting));
  EXPECT_EQ(readFileOrDie(target), "new");
  EXPECT_EQ(permissionsOf(target), 0640u);
}

TEST_F(PosixFileSystemTest, AtomicWriteReplacesSymbolicLinkWithoutTouchingItsTarget) {
  const std::string elsewhere = dir_.file("elsewhere");
  writeFileOrDie(elsewhere, "keep me");
  const std::string target = dir_.file("out");
  ASSERT_EQ(symlink(elsewhere.c_str(), target.c_str()), 0);
  ASSERT_TRUE(files_.writeFileAtomically(target, "new", WriteDurability::kReplace,
                                         FileAccess::kKeepExisting));
  EXPECT_EQ(readFileOrDie(elsewhere), "keep me");
  struct stat info {};
  ASSERT_EQ(lstat(target.c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(readFileOrDie(target), "new");
}

// Only a regular file or a symbolic link is replaced; a FIFO, a socket or a folder at the path
// stays as it is and nothing is written (as root, a rename over /dev/null would have made it a
// regular file).
TEST_F(PosixFileSystemTest, AtomicWriteReplacesOnlyARegularFileOrALink) {
  const std::string fifo = dir_.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string socketPath = dir_.file("socket");
  const int listening = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listening, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::copy(socketPath.begin(), socketPath.end(), address.sun_path);
  ASSERT_EQ(bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  makeDirsOrDie(dir_.file("folder"));
  struct Case {
    std::string path;
    mode_t type;
  } cases[] = {{fifo, S_IFIFO}, {socketPath, S_IFSOCK}, {dir_.file("folder"), S_IFDIR}};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    for (FileAccess access : {FileAccess::kKeepExisting, FileAccess::kOwnerOnly}) {
      EXPECT_FALSE(
          files_.writeFileAtomically(cases[i].path, "OK", WriteDurability::kReplace, access))
          << "case " << i;
      struct stat info {};
      ASSERT_EQ(lstat(cases[i].path.c_str(), &info), 0) << "case " << i;
      EXPECT_EQ(info.st_mode & S_IFMT, cases[i].type) << "case " << i;
    }
  }
  close(listening);
  EXPECT_EQ(entriesOf(dir_.path()), (std::set<std::string>{"fifo", "socket", "folder"}))
      << "no temporary file is left";
}

// A character device is refused like the FIFO and the socket. The device is made here, with the
// numbers of /dev/null, so that a write that got through would replace only this test's node.
TEST_F(PosixFileSystemTest, AtomicWriteRefusesACharacterDevice) {
  const std::string device = dir_.file("null");
  const dev_t numbers = makedev(1, 3);
  if (mknod(device.c_str(), S_IFCHR | 0666, numbers) != 0) {
    GTEST_SKIP() << "cannot make a device node here: " << std::strerror(errno);
  }
  for (FileAccess access : {FileAccess::kKeepExisting, FileAccess::kOwnerOnly}) {
    const Status status =
        files_.writeFileAtomically(device, "OK", WriteDurability::kDurable, access);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().description, "cannot write " + device + ": not a regular file");
    struct stat info {};
    ASSERT_EQ(lstat(device.c_str(), &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode)) << "mode " << std::oct << info.st_mode;
    EXPECT_EQ(info.st_rdev, numbers);
  }
  EXPECT_EQ(entriesOf(dir_.path()), std::set<std::string>{"null"}) << "no temporary file is left";
}

// The new file takes the permission bits of the regular file it replaces, without setuid, setgid
// and sticky, and never those of a link's target; a private file is 0600 whatever it replaces.
TEST_F(PosixFileSystemTest, AtomicWriteTakesOnlyPermissionBitsOfARegularFile) {
  const std::string shared = dir_.file("shared");
  writeFileOrDie(shared, "x");
  ASSERT_EQ(chmod(shared.c_str(), 0644), 0);
  struct Case {
    const char* name;
    mode_t before;  // 0: a link to `shared`
    FileAccess access;
    mode_t after;
  } cases[] = {
      {"plain", 0640, FileAccess::kKeepExisting, 0640},
      {"special bits", 07755, FileAccess::kKeepExisting, 0755},
      {"link", 0, FileAccess::kKeepExisting, 0600},
      {"private", 0644, FileAccess::kOwnerOnly, 0600},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string target = dir_.file(cases[i].name);
    if (cases[i].before == 0) {
      ASSERT_EQ(symlink(shared.c_str(), target.c_str()), 0);
    } else {
      writeFileOrDie(target, "old");
      ASSERT_EQ(chmod(target.c_str(), cases[i].before), 0);
    }
    ASSERT_TRUE(
        files_.writeFileAtomically(target, "new", WriteDurability::kReplace, cases[i].access));
    EXPECT_EQ(permissionsOf(target), cases[i].after) << cases[i].name;
  }
  EXPECT_EQ(permissionsOf(shared), 0644u);
}

// Run as root with another user's home (as under sudo), what the agent replaces keeps its owner
// and what it makes in that user's folders becomes theirs, so that the user's own later runs can
// still change them.
TEST_F(PosixFileSystemTest, AsRootReplacedFilesKeepTheirOwnerAndNewOnesTakeTheFolders) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  constexpr uid_t kUser = 65534;
  constexpr gid_t kGroup = 65534;
  const std::string home = dir_.file("home");
  makeDirsOrDie(home);
  ASSERT_EQ(chown(home.c_str(), kUser, kGroup), 0);
  writeFileOrDie(home + "/existing", "old");
  ASSERT_EQ(chown((home + "/existing").c_str(), kUser, kGroup), 0);

  ASSERT_TRUE(files_.writeFileAtomically(home + "/existing", "new", WriteDurability::kReplace,
                                         FileAccess::kOwnerOnly));
  ASSERT_TRUE(files_.createDirectories(home + "/.config/agent"));
  ASSERT_TRUE(files_.writeFileAtomically(home + "/.config/agent/new", "new",
                                         WriteDurability::kReplace, FileAccess::kOwnerOnly));
  ErrorOr<std::unique_ptr<FileLock>> lock = files_.lockFile(home + "/.config/agent/lock", true);
  ASSERT_TRUE(lock);
  for (const std::string& path : {home + "/existing", home + "/.config", home + "/.config/agent",
                                  home + "/.config/agent/new", home + "/.config/agent/lock"}) {
    struct stat info {};
    ASSERT_EQ(lstat(path.c_str(), &info), 0) << path;
    EXPECT_EQ(info.st_uid, kUser) << path;
    EXPECT_EQ(info.st_gid, kGroup) << path;
  }
}

TEST_F(PosixFileSystemTest, AtomicWriteRemovesLeftoversOfDeadWritersOnly) {
  const std::string deadLeftover = ".out.tmp." + std::to_string(deadPid()) + ".Ab3dEf";
  // pid 1 always exists: a writer in another process that is still at work.
  const std::string liveLeftover = ".out.tmp.1.Zz9yXx";
  const std::string otherTarget = ".other.tmp." + std::to_string(deadPid()) + ".Ab3dEf";
  for (const std::string& name : {deadLeftover, liveLeftover, otherTarget}) {
    writeFileOrDie(dir_.file(name), "partial");
  }
  ASSERT_TRUE(files_.writeFileAtomically(dir_.file("out"), "whole", WriteDurability::kReplace,
                                         FileAccess::kKeepExisting));
  EXPECT_EQ(entriesOf(dir_.path()), (std::set<std::string>{"out", liveLeftover, otherTarget}));
}

TEST_F(PosixFileSystemTest, FailedAtomicWriteReportsErrorAndKeepsOldFile) {
  writeFileOrDie(dir_.file("plain"), "a file, not a folder");
  makeDirsOrDie(dir_.file("folder/inside"));
  struct Case {
    std::string target;
    int expectedErrno;
  } cases[] = {
      {dir_.file("missing/out"), ENOENT},
      {dir_.file("plain/out"), ENOTDIR},
      // The temporary file is written in full, then the rename onto a folder fails.
      {dir_.file("folder"), EISDIR},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    Status status = files_.writeFileAtomically(cases[i].target, "new", WriteDurability::kDurable,
                                               FileAccess::kKeepExisting);
    ASSERT_FALSE(status) << "case " << i;
    EXPECT_EQ(status.error().domain, kPosixErrorDomain) << "case " << i;
    EXPECT_EQ(status.error().code, cases[i].expectedErrno) << "case " << i;
    EXPECT_EQ(status.error().description,
              "cannot write " + cases[i].target + ": " + std::strerror(cases[i].expectedErrno))
        << "case " << i;
  }
  EXPECT_EQ(readFileOrDie(dir_.file("plain")), "a file, not a folder");
  EXPECT_EQ(entriesOf(dir_.path()), (std::set<std::string>{"plain", "folder"}));
  EXPECT_EQ(entriesOf(dir_.file("folder")), std::set<std::string>{"inside"});
}

TEST_F(PosixFileSystemTest, AtomicWriteIntoReadOnlyFolderFailsAndKeepsOldFile) {
  if (geteuid() == 0) GTEST_SKIP() << "permission bits do not stop root from writing";
  const std::string target = dir_.file("locked/out");
  makeDirsOrDie(dir_.file("locked"));
  writeFileOrDie(target, "old");
  ASSERT_EQ(chmod(dir_.file("locked").c_str(), 0500), 0);
  Status status = files_.writeFileAtomically(target, "new", WriteDurability::kReplace,
                                             FileAccess::kKeepExisting);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().code, EACCES);
  EXPECT_EQ(readFileOrDie(target), "old");
  EXPECT_EQ(entriesOf(dir_.file("locked")), std::set<std::string>{"out"});
}

TEST_F(PosixFileSystemTest, ConcurrentWritersEachReplaceTheWholeFile) {
  const std::string target = dir_.file("out");
  const std::string first(100000, 'a');
  const std::string second(50000, 'b');
  auto writeMany = [&](const std::string& bytes) {
    for (int i = 0; i < 50; ++i) {
      EXPECT_TRUE(files_.writeFileAtomically(target, bytes, WriteDurability::kReplace,
                                             FileAccess::kKeepExisting));
      std::string seen = readFileOrDie(target);
      EXPECT_TRUE(seen == first || seen == second) << "partial file of " << seen.size() << " bytes";
    }
  };
  std::thread other(writeMany, second);
  writeMany(first);
  other.join();
  EXPECT_EQ(entriesOf(dir_.path()), std::set<std::string>{"out"});
}

TEST_F(PosixFileSystemTest, ReadFileReturnsBytesOrDescribedError) {
  std::string bytes("\0\x01zero and high \xfe", 17);
  writeFileOrDie(dir_.file("data"), bytes);
  ErrorOr<std::string> read = files_.readFile(dir_.file("data"), kAnySize);
  ASSERT_TRUE(read);
  EXPECT_EQ(read.value(), bytes);

  const std::string missing = dir_.file("missing");
  ErrorOr<std::string> failed = files_.readFile(missing, kAnySize);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), (Error{kPosixErrorDomain, ENOENT,
                                   "cannot read " + missing + ": No such file or directory",
                                   ErrorKind::kNotFound}));
  ErrorOr<std::string> folder = files_.readFile(dir_.path(), kAnySize);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().code, EISDIR);
  EXPECT_FALSE(folder.error().notFound());
}

// A regular file is read straight into its string, with room for a JSON parser's padding after
// it; a file without a size (a FIFO) is read in chunks until it ends.
TEST_F(PosixFileSystemTest, ReadFileReadsWholeFilesOfEverySizeWithSpareCapacity) {
  const std::size_t sizes[] = {0, 1, 65535, 65536, 65537, 200003};
  for (std::size_t i = 0; i < std::size(sizes); ++i) {
    std::string bytes(sizes[i], '\0');
    for (std::size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<char>('a' + k % 26);
    const std::string path = dir_.file("data" + std::to_string(i));
    writeFileOrDie(path, bytes);
    ErrorOr<std::string> read = files_.readFile(path, kAnySize);
    ASSERT_TRUE(read) << "case " << i;
    EXPECT_EQ(read.value(), bytes) << "case " << i;
    if (!bytes.empty()) {
      EXPECT_GE(read.value().capacity(), bytes.size() + 64) << "case " << i;
    }
  }
}

// Only regular files are read, and never more than the limit: what is not a regular file is
// refused before a byte is read (a FIFO without a writer would block, /dev/zero never ends), and
// a file that turns out longer than its size said (one that grows while it is read) is refused
// once the reading has passed the limit.
TEST_F(PosixFileSystemTest, ReadFileRefusesWhatIsNoRegularFileAndStopsAtItsLimit) {
  const std::string fifo = dir_.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string zeros = dir_.file("zeros");
  ASSERT_EQ(symlink("/dev/zero", zeros.c_str()), 0);
  const std::string big = dir_.file("big");
  writeFileOrDie(big, std::string(101, 'x'));
  struct Case {
    std::string path;
    std::uintmax_t limit;
    std::string expected;
  } cases[] = {
      {fifo, kAnySize, "cannot read " + fifo + ": not a regular file"},
      {zeros, kAnySize, "cannot read " + zeros + ": not a regular file"},
      {dir_.path(), kAnySize, "cannot read " + dir_.path() + ": Is a directory"},
      {big, 100, "cannot read " + big + ": file too large (101 bytes, at most 100)"},
  };
  std::vector<Case> all(std::begin(cases), std::end(cases));
  if (access("/proc/self/maps", R_OK) == 0) {
    // Linux: its size says 0; what it holds is longer.
    all.push_back({"/proc/self/maps", 10,
                   "cannot read /proc/self/maps: file too large (more than 10 bytes, at most 10)"});
  }
  for (std::size_t i = 0; i < all.size(); ++i) {
    ErrorOr<std::string> read = files_.readFile(all[i].path, all[i].limit);
    ASSERT_FALSE(read) << "case " << i;
    EXPECT_EQ(read.error().description, all[i].expected) << "case " << i;
  }
  ErrorOr<std::string> exact = files_.readFile(big, 101);
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact.value().size(), 101u);
}

TEST_F(PosixFileSystemTest, ExistenceAndExecutability) {
  writeFileOrDie(dir_.file("tool"), "#!/bin/sh\n");
  ASSERT_EQ(chmod(dir_.file("tool").c_str(), 0755), 0);
  writeFileOrDie(dir_.file("text"), "plain");
  ASSERT_EQ(chmod(dir_.file("text").c_str(), 0644), 0);
  ASSERT_EQ(symlink(dir_.file("tool").c_str(), dir_.file("tool-link").c_str()), 0);
  ASSERT_EQ(symlink(dir_.file("missing").c_str(), dir_.file("dangling").c_str()), 0);
  struct Case {
    std::string path;
    bool exists;
    bool executable;
  } cases[] = {
      {dir_.file("tool"), true, true},       {dir_.file("tool-link"), true, true},
      {dir_.file("text"), true, false},      {dir_.path(), true, false},
      {dir_.file("dangling"), false, false}, {dir_.file("missing"), false, false},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(files_.fileExists(cases[i].path), cases[i].exists) << "case " << i;
    EXPECT_EQ(files_.isExecutableFile(cases[i].path), cases[i].executable) << "case " << i;
  }
}

// A file's version stays while nothing changes the file, and moves with every change a writer can
// make: a replacement (another inode), a write in place that keeps the size (another modification
// time), a change of size (also under the old time).
TEST_F(PosixFileSystemTest, FileVersionMovesWithEveryChangeOfTheFile) {
  const std::string path = dir_.file("settings");
  const std::string link = dir_.file("link");
  ASSERT_EQ(symlink(path.c_str(), link.c_str()), 0);
  struct Case {
    const char* name;
    std::function<void()> change;
    bool moves;
  } cases[] = {
      {.name = "nothing", .change = [] {}, .moves = false},
      {.name = "read", .change = [&] { (void)files_.readFile(path, kAnySize); }, .moves = false},
      {.name = "replaced by the same bytes",
       .change =
           [&] {
             ASSERT_TRUE(files_.writeFileAtomically(path, "0123456789", WriteDurability::kReplace,
                                                    FileAccess::kKeepExisting));
           },
       .moves = true},
      {.name = "rewritten in place, same size, another time",
       .change = [&] { rewriteInPlaceOrDie(path, "9876543210", /*secondsLater=*/1); },
       .moves = true},
      {.name = "grown in place under the old time",
       .change = [&] { rewriteInPlaceOrDie(path, "9876543210x", /*secondsLater=*/0); },
       .moves = true},
  };
  writeFileOrDie(path, "0123456789");
  for (const Case& c : cases) {
    ErrorOr<FileVersion> before = files_.fileVersion(path);
    ASSERT_TRUE(before) << c.name << ": " << before.error().description;
    c.change();
    ErrorOr<FileVersion> after = files_.fileVersion(path);
    ASSERT_TRUE(after) << c.name;
    EXPECT_EQ(after.value() != before.value(), c.moves) << c.name;
    // Through a link: the version of the file it names.
    EXPECT_TRUE(files_.fileVersion(link).value() == after.value()) << c.name;
  }
  ErrorOr<FileVersion> missing = files_.fileVersion(dir_.file("missing"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().notFound());
  EXPECT_FALSE(files_.fileVersion(dir_.path())) << "a folder has no version";
}

// Folders are private to the user whatever the umask, and a folder of the user's that others may
// write to is closed to them.
TEST_F(PosixFileSystemTest, CreateDirectoriesMakesPrivateFoldersWhateverTheUmask) {
  const mode_t saved = umask(0);
  const std::string nested = dir_.file("open/a/b");
  Status created = files_.createDirectories(nested);
  makeDirsOrDie(dir_.file("wide"));
  chmod(dir_.file("wide").c_str(), 0777);
  Status existing = files_.createDirectories(dir_.file("wide"));
  umask(saved);
  ASSERT_TRUE(created);
  ASSERT_TRUE(existing);
  for (const char* folder : {"open", "open/a", "open/a/b"}) {
    EXPECT_EQ(permissionsOf(dir_.file(folder)), 0700u) << folder;
  }
  EXPECT_EQ(permissionsOf(dir_.file("wide")), 0755u);
}

TEST_F(PosixFileSystemTest, CreateDirectoriesMakesParentsAndRefusesFiles) {
  const std::string nested = dir_.file("a/b/c");
  ASSERT_TRUE(files_.createDirectories(nested));
  EXPECT_TRUE(std::filesystem::is_directory(nested));
  EXPECT_TRUE(files_.createDirectories(nested)) << "an existing folder is success";

  writeFileOrDie(dir_.file("plain"), "x");
  for (const std::string& path : {dir_.file("plain"), dir_.file("plain/below")}) {
    Status status = files_.createDirectories(path);
    ASSERT_FALSE(status) << path;
    EXPECT_NE(status.error().description.find("plain"), std::string::npos)
        << status.error().description;
  }
  EXPECT_EQ(readFileOrDie(dir_.file("plain")), "x");
}

TEST_F(PosixFileSystemTest, RemoveItem) {
  writeFileOrDie(dir_.file("file"), "x");
  makeDirsOrDie(dir_.file("tree/sub"));
  writeFileOrDie(dir_.file("tree/sub/file"), "x");
  writeFileOrDie(dir_.file("kept"), "target of a link");
  ASSERT_EQ(symlink(dir_.file("kept").c_str(), dir_.file("link").c_str()), 0);
  for (const char* name : {"file", "tree", "link"}) {
    EXPECT_TRUE(files_.removeItem(dir_.file(name))) << name;
  }
  EXPECT_EQ(entriesOf(dir_.path()), std::set<std::string>{"kept"});
  Status missing = files_.removeItem(dir_.file("missing"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ENOENT);
}

TEST_F(PosixFileSystemTest, HomeDirectoryPrefersEnvironmentThenPasswordDatabase) {
  const char* saved = std::getenv("HOME");
  const std::string savedHome = saved != nullptr ? saved : "";
  setenv("HOME", "/some/home", 1);
  EXPECT_EQ(files_.homeDirectory(), "/some/home");
  unsetenv("HOME");
  std::string fromDatabase = files_.homeDirectory();
  if (saved != nullptr) setenv("HOME", savedHome.c_str(), 1);
  EXPECT_FALSE(fromDatabase.empty());
  EXPECT_NE(fromDatabase, "/some/home");
}

// A working folder longer than PATH_MAX: getcwd needs a larger buffer than the first one, and the
// path comes whole.
TEST(PosixAbsolutePathTest, WorkingFolderLongerThanPathMax) {
  TempDir dir;
  const int saved = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(saved, 0);
  std::string expected = realPath(dir.path());
  ASSERT_EQ(chdir(expected.c_str()), 0);
  const std::string name(200, 'd');
  int depth = 0;
  // Each step is relative: no call is given the whole path.
  while (expected.size() <= PATH_MAX) {
    ASSERT_EQ(mkdir(name.c_str(), 0700), 0);
    ASSERT_EQ(chdir(name.c_str()), 0);
    expected += "/" + name;
    ++depth;
  }
  PosixFileSystem files;
  const ErrorOr<std::string> absolute = files.absolutePath("x");
  EXPECT_EQ(absolute ? absolute.value() : absolute.error().description, expected + "/x");
  // TempDir could not remove folders this deep by their whole paths.
  for (; depth > 0; --depth) {
    ASSERT_EQ(chdir(".."), 0);
    ASSERT_EQ(rmdir(name.c_str()), 0);
  }
  EXPECT_EQ(fchdir(saved), 0);
  close(saved);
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
        (void)own.writeFileAtomically(target, versions[i % 2], WriteDurability::kReplace,
                                      FileAccess::kKeepExisting);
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
    ASSERT_TRUE(files.writeFileAtomically(target, versions[kill % 2], WriteDurability::kReplace,
                                          FileAccess::kKeepExisting));
    EXPECT_EQ(entriesOf(dir.path()), std::set<std::string>{"state.json"}) << "kill " << kill;
    EXPECT_EQ(readFileOrDie(target), versions[kill % 2]) << "kill " << kill;
  }
}

// A symbolic link left at the name of a temporary file of a writer that has ended is removed as
// a leftover, never followed.
TEST(PlantedLinkFaultTest, LinkAtATemporaryFileNameOfADeadWriterIsNeverFollowed) {
  PosixFileSystem files;
  pid_t dead = fork();
  if (dead == 0) _exit(0);
  waitpid(dead, nullptr, 0);
  testing::expectPlantedLinkIsNotFollowed(
      ".result.tmp." + std::to_string(dead) + ".AbCdEf", [&](const std::string& folder) {
        ASSERT_TRUE(files.writeFileAtomically(folder + "/result", "OK", WriteDurability::kReplace,
                                              FileAccess::kKeepExisting));
      });
}

}  // namespace
}  // namespace quorvel
