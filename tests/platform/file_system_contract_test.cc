// The FileSystem interface as its callers rely on it, asked of the real file system and of the
// in-memory one that stands in for it in the other tests: both must give the same answers and
// errors, so that what a test of the fake shows also holds for the agent on disk.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include "base/paths.h"
#include "platform/host_services.h"
#include "platform/posix/file_system_posix.h"
#include "tests/support/in_memory_file_system.h"
#include "tests/support/temp_dir.h"

namespace quorvel {
namespace {

using ::quorvel::testing::InMemoryFileSystem;
using ::quorvel::testing::TempDir;

// A limit that no file of these tests reaches.
constexpr std::uintmax_t kAnySize = std::uintmax_t{1} << 40;

// The real file system, in a temporary folder of its own. The working folder it is given is
// put back when it goes.
class PosixBackend {
 public:
  // BackendNames returns this as the name of the typed instance, so gtest reports each test once
  // under "Posix" and once under "InMemory".
  static constexpr const char* kName = "Posix";

  // The working folder is saved as an open descriptor rather than as a path, so going back with
  // fchdir does not depend on resolving a name. If open fails, the value is -1 and the destructor
  // does nothing.
  PosixBackend() : savedWorkingFolder_(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
  // The destructor body runs before the members are destroyed, so the working folder is restored
  // before dir_ goes. setWorkingFolder may have moved the process into the temporary folder.
  ~PosixBackend() {
    if (savedWorkingFolder_ >= 0) {
      EXPECT_EQ(fchdir(savedWorkingFolder_), 0);
      close(savedWorkingFolder_);
    }
  }
  // A copy would share the saved descriptor number and close it a second time.
  PosixBackend(const PosixBackend&) = delete;
  PosixBackend& operator=(const PosixBackend&) = delete;

  // Tests reach the real files only through the FileSystem interface, so they see just what the
  // contract exposes. The other members only set up and inspect the tree.
  FileSystem& files() { return files_; }
  const std::string& root() const { return dir_.path(); }

  // Parent folders are made first. The mode is then set with chmod, so it does not depend on the
  // umask or on how writeFileOrDie creates the file: 0755 when executable, otherwise 0644.
  void addFile(const std::string& path, std::string_view bytes, bool executable = false) {
    testing::makeDirsOrDie(deletingLastPathComponent(path));
    testing::writeFileOrDie(path, bytes);
    EXPECT_EQ(chmod(path.c_str(), executable ? 0755 : 0644), 0) << path;
  }
  void addFolder(const std::string& path) { testing::makeDirsOrDie(path); }
  // symlink stores the target text as given. A relative target such as "folder/inner" is later
  // resolved against the link's own folder, not the working folder.
  void addSymlink(const std::string& path, const std::string& target) {
    EXPECT_EQ(symlink(target.c_str(), path.c_str()), 0) << path;
  }
  // ASSERT_EQ in a void helper returns only from this helper, not from the calling test, which
  // goes on in the old working folder.
  void setWorkingFolder(const std::string& path) { ASSERT_EQ(chdir(path.c_str()), 0) << path; }

  // A regular file's bytes (links followed), or none.
  std::optional<std::string> contents(const std::string& path) const {
    // With the error_code overload, is_regular_file reports false instead of throwing for a
    // missing path, a dangling link or a loop, so contents gives nullopt for all of them.
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
    return testing::readFileOrDie(path);
  }
  bool isFolder(const std::string& path) const {
    std::error_code error;
    return std::filesystem::is_directory(path, error);
  }
  std::set<std::string> entries(const std::string& folder) const {
    return testing::entriesOf(folder);
  }
  // The permission bits; none where the file system keeps none.
  std::optional<mode_t> permissions(const std::string& path) const {
    // lstat reports a link's own mode, not its target's. The mask 07777 keeps the permission,
    // setuid, setgid and sticky bits and drops the file type bits.
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) return std::nullopt;
    return info.st_mode & 07777;
  }

 private:
  PosixFileSystem files_;
  TempDir dir_;
  // Members are initialized in declaration order, so the working folder is saved after files_ and
  // dir_ are built.
  int savedWorkingFolder_;
};

// The in-memory file system, with the files of a test under a folder of their own.
class InMemoryBackend {
 public:
  static constexpr const char* kName = "InMemory";

  // The root folder is made up front, so a test starts from one existing empty folder, as it does
  // in the TempDir.
  InMemoryBackend() { files_.addFolder(root_); }

  FileSystem& files() { return files_; }
  const std::string& root() const { return root_; }

  void addFile(const std::string& path, std::string_view bytes, bool executable = false) {
    files_.addFile(path, bytes, executable);
  }
  void addFolder(const std::string& path) { files_.addFolder(path); }
  void addSymlink(const std::string& path, const std::string& target) {
    files_.addSymlink(path, target);
  }
  void setWorkingFolder(const std::string& path) { files_.setCurrentDirectory(path); }

  // The fake reports contents itself, so links are followed by its rules, which the contract tests
  // hold to the POSIX ones.
  std::optional<std::string> contents(const std::string& path) const {
    return files_.contents(path);
  }
  bool isFolder(const std::string& path) const { return files_.isFolder(path); }
  // The names are derived from the flat list of paths by keeping those whose parent is exactly
  // folder. For folder "/srv/contract", "/srv/contract/folder" gives "folder" and
  // "/srv/contract/folder/inside" is skipped. substr drops the folder and its slash.
  std::set<std::string> entries(const std::string& folder) const {
    std::set<std::string> names;
    for (const std::string& path : files_.paths()) {
      if (path != folder && deletingLastPathComponent(path) == folder) {
        names.insert(path.substr(folder.size() + 1));
      }
    }
    return names;
  }
  // Always none, so each mode check in the tests, guarded by an if on this result, runs only
  // against the POSIX backend.
  std::optional<mode_t> permissions(const std::string& /*path*/) const { return std::nullopt; }

 private:
  InMemoryFileSystem files_;
  // Tests build every path under this absolute root through the fixture's path().
  std::string root_ = "/srv/contract";
};

// The error the interface gives: errno as the code, "<action> <path>: <message>", and kNotFound
// exactly for a missing file or folder.
Error failure(const std::string& action, const std::string& path, int code) {
  // The description uses strerror's text for the code, so an expectation for ENOENT on P reads
  // "<action> P: No such file or directory". Any other code is kFailed, even EEXIST or ENOTDIR.
  return Error{kPosixErrorDomain, code, action + " " + path + ": " + std::strerror(code),
               code == ENOENT ? ErrorKind::kNotFound : ErrorKind::kFailed};
}

// Answers as text, so that a failed comparison shows what came instead.
std::string shown(const Error& error) {
  // Every field goes into one string: domain, code, the not-found tag and the description. A
  // mismatch in any of them then shows up in the failure message.
  return error.domain + " " + std::to_string(error.code) +
         (error.notFound() ? " (not found)" : "") + ": " + error.description;
}
std::string shown(const Status& status) { return status ? "ok" : shown(status.error()); }
std::string shown(const ErrorOr<std::string>& read) {
  return read ? "value: " + read.value() : shown(read.error());
}
// A successful result holding a null pointer means the lock exists but someone else has it. A
// refusal to open is an error instead.
std::string shown(const ErrorOr<std::unique_ptr<FileLock>>& lock) {
  if (!lock) return shown(lock.error());
  return lock.value() ? "held" : "held elsewhere";
}

template <typename Backend>
class FileSystemContractTest : public ::testing::Test {
 protected:
  // Joins a relative name to the backend's root with one slash. "data" becomes "<root>/data", and
  // "folder/./x" is passed on unchanged.
  std::string path(std::string_view relative) const {
    return backend_.root() + "/" + std::string(relative);
  }
  FileSystem& files() { return backend_.files(); }

  Backend backend_;
};

struct BackendNames {
  template <typename Backend>
  static std::string GetName(int) {
    return Backend::kName;
  }
};

using Backends = ::testing::Types<PosixBackend, InMemoryBackend>;
TYPED_TEST_SUITE(FileSystemContractTest, Backends, BackendNames);

// Links are followed, and ".." after a link leaves the folder the link points at.
TYPED_TEST(FileSystemContractTest, ReadFileReadsRegularFilesWithinTheLimit) {
  // The length argument keeps the leading NUL byte, which a plain const char* constructor would
  // stop at. The string is 7 bytes and also holds a byte above 0x7f.
  const std::string bytes("\0bytes\xff", 7);
  this->backend_.addFile(this->path("data"), bytes);
  this->backend_.addFile(this->path("empty"), "");
  this->backend_.addFile(this->path("folder/inner/x"), "inner");
  this->backend_.addFile(this->path("folder/x"), "beside inner");
  this->backend_.addFile(this->path("x"), "at the top");
  this->backend_.addSymlink(this->path("link"), this->path("data"));
  // The relative target resolves from the root, so "relative" names "<root>/folder/inner".
  this->backend_.addSymlink(this->path("relative"), "folder/inner");
  struct Case {
    const char* path;
    std::uintmax_t limit;
    std::string expected;
  } cases[] = {
      {"data", kAnySize, bytes},
      {"data", 7, bytes},
      {"empty", 0, ""},
      {"link", 7, bytes},
      {"relative/x", 5, "inner"},
      {"relative/../x", kAnySize, "beside inner"},
      {"folder/./x", kAnySize, "beside inner"},
  };
  // A limit equal to the size, 7 for data or 0 for empty, is still accepted. "relative/../x"
  // follows the link to folder/inner first, so ".." lands in folder and gives "beside inner", not
  // the root's "at the top".
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const ErrorOr<std::string> read =
        this->files().readFile(this->path(cases[i].path), cases[i].limit);
    EXPECT_EQ(shown(read), "value: " + cases[i].expected) << "case " << i;
  }
}

TYPED_TEST(FileSystemContractTest, ReadFileRefusesWhatIsNoRegularFileWithinTheLimit) {
  this->backend_.addFile(this->path("data"), "seven b");
  this->backend_.addFolder(this->path("folder"));
  this->backend_.addSymlink(this->path("folder-link"), this->path("folder"));
  this->backend_.addSymlink(this->path("dangling"), this->path("missing"));
  // These two links point at each other, so following either never ends; a read of "loop" must
  // fail with ELOOP.
  this->backend_.addSymlink(this->path("loop"), this->path("loop-back"));
  this->backend_.addSymlink(this->path("loop-back"), this->path("loop"));
  struct Case {
    const char* path;
    std::uintmax_t limit;
    int code;
  } cases[] = {
      {"missing", kAnySize, ENOENT},  {"missing/child", kAnySize, ENOENT},
      {"dangling", kAnySize, ENOENT}, {"data/child", kAnySize, ENOTDIR},
      {"folder", kAnySize, EISDIR},   {"folder-link", kAnySize, EISDIR},
      {"loop", kAnySize, ELOOP},      {"data", 6, EFBIG},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string path = this->path(cases[i].path);
    Error expected = failure("cannot read", path, cases[i].code);
    // A file over the limit gets its own message naming the real size and the limit, not
    // strerror's text. "seven b" is 7 bytes against a limit of 6.
    if (cases[i].code == EFBIG) {
      expected.description = "cannot read " + path + ": file too large (7 bytes, at most 6)";
    }
    EXPECT_EQ(shown(this->files().readFile(path, cases[i].limit)), shown(expected)) << "case " << i;
  }
}

// Whatever is replaced, the path then holds the new bytes as a regular file; a link is replaced
// itself, and what it pointed at stays as it was. No temporary file is left beside it.
TYPED_TEST(FileSystemContractTest, AtomicWriteCreatesOrReplacesAFileOrALinkButNeverItsTarget) {
  this->backend_.addFile(this->path("file"), "old");
  this->backend_.addFile(this->path("target"), "target");
  this->backend_.addSymlink(this->path("link"), this->path("target"));
  this->backend_.addSymlink(this->path("dangling"), this->path("missing"));
  this->backend_.addFile(this->path("folder/inside"), "inside");
  this->backend_.addSymlink(this->path("folder-link"), "folder");
  // Indexes alternate, so "new", "link" and "folder-link" are written with kReplace and "file" and
  // "dangling" with kDurable. Both durabilities must replace links the same way.
  const WriteDurability durabilities[] = {WriteDurability::kReplace, WriteDurability::kDurable};
  // "folder-link" points at a folder. Writing there must turn the link itself into a file and
  // leave the folder's contents alone.
  const char* paths[] = {"new", "file", "link", "dangling", "folder-link"};
  for (std::size_t i = 0; i < std::size(paths); ++i) {
    const std::string path = this->path(paths[i]);
    const std::string bytes = "new bytes " + std::to_string(i);
    EXPECT_EQ(shown(this->files().writeFileAtomically(path, bytes, durabilities[i % 2],
                                                      FileAccess::kKeepExisting)),
              "ok")
        << "case " << i;
    // contents follows links, so this passes only because the path now holds a regular file with
    // the new bytes.
    EXPECT_EQ(this->backend_.contents(path), bytes) << "case " << i;
  }
  EXPECT_EQ(this->backend_.contents(this->path("target")), "target");
  EXPECT_EQ(this->backend_.contents(this->path("folder/inside")), "inside");
  // Exact listings of the root and of folder show that no temporary file is left beside any
  // written path.
  EXPECT_EQ(this->backend_.entries(this->path("folder")), std::set<std::string>{"inside"});
  EXPECT_EQ(this->backend_.entries(this->backend_.root()),
            (std::set<std::string>{"new", "file", "target", "link", "dangling", "folder",
                                   "folder-link"}));
}

// The new file may be run only where it replaces a regular file that could and the write keeps
// what exists: a private write or a replaced link leaves a file that cannot be run.
TYPED_TEST(FileSystemContractTest, AtomicWriteKeepsAProgramRunnableOnlyWhenAskedTo) {
  this->backend_.addFile(this->path("tool"), "#!/bin/sh\n", true);
  // What sits at each case's own path before the write; kNothing leaves the path free.
  enum class Before { kNothing, kFile, kProgram, kLinkToProgram };
  struct Case {
    const char* path;
    Before before;
    FileAccess access;
    bool executableAfter;
  } cases[] = {
      {"kept", Before::kProgram, FileAccess::kKeepExisting, true},
      {"private", Before::kProgram, FileAccess::kOwnerOnly, false},
      {"plain", Before::kFile, FileAccess::kKeepExisting, false},
      {"link", Before::kLinkToProgram, FileAccess::kKeepExisting, false},
      {"new", Before::kNothing, FileAccess::kKeepExisting, false},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string path = this->path(cases[i].path);
    // Each case has its own name, so nothing set up for one case affects another.
    if (cases[i].before == Before::kFile || cases[i].before == Before::kProgram) {
      this->backend_.addFile(path, "old", cases[i].before == Before::kProgram);
    } else if (cases[i].before == Before::kLinkToProgram) {
      this->backend_.addSymlink(path, this->path("tool"));
    }
    // The test stops at a failed write, since the executable check after it would then say
    // nothing.
    ASSERT_TRUE(this->files().writeFileAtomically(path, "#!/bin/sh\nexit 0\n",
                                                  WriteDurability::kReplace, cases[i].access))
        << "case " << i;
    EXPECT_EQ(this->files().isExecutableFile(path), cases[i].executableAfter) << "case " << i;
  }
  // The "link" case replaced the link with a new file, so tool keeps its execute bits.
  EXPECT_TRUE(this->files().isExecutableFile(this->path("tool"))) << "a link's target is kept";
}

TYPED_TEST(FileSystemContractTest, AtomicWriteRefusesAFolderAndAPathWithoutItsFolder) {
  this->backend_.addFile(this->path("data"), "data");
  this->backend_.addFile(this->path("folder/inside"), "inside");
  this->backend_.addSymlink(this->path("dangling"), this->path("missing"));
  struct Case {
    const char* path;
    int code;
  } cases[] = {
      {"folder", EISDIR},       {"missing/out", ENOENT}, {"missing/deeper/out", ENOENT},
      {"dangling/out", ENOENT}, {"data/out", ENOTDIR},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // Each path is tried with both access modes, and the error must not depend on the mode.
    for (FileAccess access : {FileAccess::kKeepExisting, FileAccess::kOwnerOnly}) {
      const std::string path = this->path(cases[i].path);
      EXPECT_EQ(
          shown(this->files().writeFileAtomically(path, "new", WriteDurability::kReplace, access)),
          shown(failure("cannot write", path, cases[i].code)))
          << "case " << i;
    }
  }
  // After all ten failed writes, no file, folder or temporary is left anywhere, and data keeps its
  // bytes.
  EXPECT_EQ(this->backend_.entries(this->backend_.root()),
            (std::set<std::string>{"data", "folder", "dangling"}));
  EXPECT_EQ(this->backend_.entries(this->path("folder")), std::set<std::string>{"inside"});
  EXPECT_EQ(this->backend_.contents(this->path("data")), "data");
}

TYPED_TEST(FileSystemContractTest, ExistenceFollowsLinksAndOnlyRegularFilesAreExecutable) {
  this->backend_.addFile(this->path("tool"), "#!/bin/sh\n", true);
  this->backend_.addFile(this->path("text"), "plain");
  this->backend_.addFolder(this->path("folder"));
  this->backend_.addSymlink(this->path("tool-link"), "tool");
  this->backend_.addSymlink(this->path("dangling"), this->path("missing"));
  // A link to itself, so resolving it fails and neither check may report true.
  this->backend_.addSymlink(this->path("loop"), this->path("loop"));
  struct Case {
    const char* path;
    bool exists;
    bool executable;
  } cases[] = {
      {"tool", true, true},           {"tool-link", true, true},
      {"folder/../tool", true, true}, {"text", true, false},
      {"folder", true, false},        {"dangling", false, false},
      {"missing", false, false},      {"loop", false, false},
      {"text/child", false, false},   {"missing/../tool", false, false},
  };
  // "missing/../tool" is false though tool exists, and "folder/../tool" is true. The component
  // before ".." must exist, since ".." is not taken lexically here.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string path = this->path(cases[i].path);
    EXPECT_EQ(this->files().fileExists(path), cases[i].exists) << "case " << i;
    EXPECT_EQ(this->files().isExecutableFile(path), cases[i].executable) << "case " << i;
  }
}

TYPED_TEST(FileSystemContractTest, CreateDirectoriesMakesEveryMissingFolderPrivate) {
  this->backend_.addFolder(this->path("real"));
  // A relative target, resolved from the root, so link/d/e must be made inside real.
  this->backend_.addSymlink(this->path("link"), "real");
  ASSERT_TRUE(this->files().createDirectories(this->path("a/b/c")));
  ASSERT_TRUE(this->files().createDirectories(this->path("link/d/e")));
  for (const char* folder : {"a", "a/b", "a/b/c", "real/d", "real/d/e"}) {
    EXPECT_TRUE(this->backend_.isFolder(this->path(folder))) << folder;
    // Each folder made, including those made through the link, must have mode 0700. The check runs
    // only where the backend reports modes.
    if (const std::optional<mode_t> mode = this->backend_.permissions(this->path(folder))) {
      EXPECT_EQ(*mode, 0700u) << folder;
    }
  }
  // Paths that already exist succeed and change nothing, including a link to a folder and a
  // trailing slash. The listing below checks that nothing else appeared.
  for (const char* existing : {"a/b/c", "a", "link", "link/d/"}) {
    EXPECT_EQ(shown(this->files().createDirectories(this->path(existing))), "ok") << existing;
  }
  EXPECT_EQ(this->backend_.entries(this->backend_.root()),
            (std::set<std::string>{"a", "real", "link"}));
}

// Nothing is made where something else is in the way, nor at the target of a dangling link.
TYPED_TEST(FileSystemContractTest, CreateDirectoriesRefusesWhatIsNoFolder) {
  this->backend_.addFile(this->path("data"), "data");
  this->backend_.addSymlink(this->path("dangling"), this->path("missing"));
  struct Case {
    const char* path;
    int code;
  } cases[] = {
      {"data", ENOTDIR},
      {"data/below", ENOTDIR},
      {"dangling", ENOENT},
      {"dangling/below", ENOENT},
  };
  // An existing file at the path, or above it, gives ENOTDIR. A dangling link gives ENOENT rather
  // than a folder at its target.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string path = this->path(cases[i].path);
    EXPECT_EQ(shown(this->files().createDirectories(path)),
              shown(failure("cannot create folder", path, cases[i].code)))
        << "case " << i;
  }
  EXPECT_EQ(this->backend_.entries(this->backend_.root()),
            (std::set<std::string>{"data", "dangling"}));
  EXPECT_EQ(this->backend_.contents(this->path("data")), "data");
}

TYPED_TEST(FileSystemContractTest, RemoveItemRemovesFilesFoldersAndLinksButNotTheirTargets) {
  this->backend_.addFile(this->path("file"), "x");
  this->backend_.addFile(this->path("tree/sub/file"), "x");
  this->backend_.addFile(this->path("kept/file"), "target of links");
  this->backend_.addSymlink(this->path("link"), this->path("kept/file"));
  this->backend_.addSymlink(this->path("folder-link"), this->path("kept"));
  this->backend_.addSymlink(this->path("dangling"), this->path("missing"));
  // A folder goes with everything in it. Each link is removed as the link, whether its target is a
  // file, a folder or missing.
  for (const char* name : {"file", "tree", "link", "folder-link", "dangling"}) {
    EXPECT_EQ(shown(this->files().removeItem(this->path(name))), "ok") << name;
  }
  // kept and its file remain, showing that removing "link" and "folder-link" touched neither
  // target.
  EXPECT_EQ(this->backend_.entries(this->backend_.root()), std::set<std::string>{"kept"});
  EXPECT_EQ(this->backend_.contents(this->path("kept/file")), "target of links");

  struct Case {
    const char* path;
    int code;
  } cases[] = {{"missing", ENOENT}, {"missing/child", ENOENT}, {"kept/file/child", ENOTDIR}};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string path = this->path(cases[i].path);
    EXPECT_EQ(shown(this->files().removeItem(path)),
              shown(failure("cannot remove", path, cases[i].code)))
        << "case " << i;
  }
}

TYPED_TEST(FileSystemContractTest, MoveItemRenamesFilesFoldersAndLinks) {
  this->backend_.addFile(this->path("file"), "file");
  this->backend_.addFile(this->path("tree/sub/file"), "deep");
  this->backend_.addFile(this->path("target"), "target");
  this->backend_.addSymlink(this->path("link"), this->path("target"));
  this->backend_.addFolder(this->path("into"));
  const std::pair<const char*, const char*> moves[] = {
      {"file", "into/file"}, {"tree", "moved-tree"}, {"link", "moved-link"}};
  for (const auto& [from, to] : moves) {
    EXPECT_EQ(shown(this->files().moveItem(this->path(from), this->path(to))), "ok") << from;
  }
  EXPECT_EQ(this->backend_.entries(this->backend_.root()),
            (std::set<std::string>{"into", "moved-tree", "target", "moved-link"}));
  EXPECT_EQ(this->backend_.contents(this->path("into/file")), "file");
  EXPECT_EQ(this->backend_.contents(this->path("moved-tree/sub/file")), "deep");
  // The moved link keeps its absolute target, so reading through it still gives "target", and the
  // target itself is unmoved.
  EXPECT_EQ(this->backend_.contents(this->path("moved-link")), "target");
  EXPECT_EQ(this->backend_.contents(this->path("target")), "target");
}

// Nothing is ever replaced, and a failed move changes nothing.
TYPED_TEST(FileSystemContractTest, MoveItemRefusesAnExistingTargetAndWhatCannotBeMoved) {
  this->backend_.addFile(this->path("source"), "source");
  this->backend_.addFile(this->path("file"), "file");
  this->backend_.addFile(this->path("folder/inside"), "inside");
  this->backend_.addSymlink(this->path("link"), this->path("file"));
  this->backend_.addSymlink(this->path("dangling"), this->path("missing"));
  struct Case {
    const char* from;
    const char* to;
    int code;
  } cases[] = {
      {"source", "file", EEXIST},        {"source", "folder", EEXIST},
      {"source", "link", EEXIST},        {"source", "dangling", EEXIST},
      {"folder", "file", EEXIST},        {"missing", "new", ENOENT},
      {"source", "missing/new", ENOENT}, {"source", "file/new", ENOTDIR},
      {"folder", "folder/new", EINVAL},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string from = this->path(cases[i].from);
    // The error names the source path, not the target. A dangling link at the target still counts
    // as existing and gives EEXIST. Moving a folder into itself gives EINVAL.
    EXPECT_EQ(shown(this->files().moveItem(from, this->path(cases[i].to))),
              shown(failure("cannot move", from, cases[i].code)))
        << "case " << i;
  }
  EXPECT_EQ(this->backend_.entries(this->backend_.root()),
            (std::set<std::string>{"source", "file", "folder", "link", "dangling"}));
  EXPECT_EQ(this->backend_.entries(this->path("folder")), std::set<std::string>{"inside"});
  EXPECT_EQ(this->backend_.contents(this->path("source")), "source");
  // "link" still reads "file", so the link was neither replaced nor changed by the refused moves.
  EXPECT_EQ(this->backend_.contents(this->path("link")), "file");
}

// The lock is on the file, whatever name reaches it: one holder at a time, until it lets go.
TYPED_TEST(FileSystemContractTest, LockFileHasOneHolderAtATime) {
  this->backend_.addFolder(this->path("locks"));
  this->backend_.addSymlink(this->path("locks-link"), "locks");
  const std::string lockPath = this->path("locks/lock");
  // The second argument chooses waiting; false returns at once, with a null lock if it is taken.
  ErrorOr<std::unique_ptr<FileLock>> first = this->files().lockFile(lockPath, false);
  ASSERT_EQ(shown(first), "held");
  // Locking a path where nothing exists creates an empty regular file there.
  EXPECT_EQ(this->backend_.contents(lockPath), "") << "a missing lock file is made";
  // On POSIX the new lock file must have mode 0600.
  if (const std::optional<mode_t> mode = this->backend_.permissions(lockPath)) {
    EXPECT_EQ(*mode, 0600u);
  }

  // A second request from the same FileSystem and thread is also refused while the first lock
  // lives.
  EXPECT_EQ(shown(this->files().lockFile(lockPath, false)), "held elsewhere");
  // The same file reached through a link to its folder is the same lock.
  EXPECT_EQ(shown(this->files().lockFile(this->path("locks-link/lock"), false)), "held elsewhere");
  EXPECT_EQ(shown(this->files().lockFile(this->path("locks/other"), false)), "held")
      << "another file is another lock";

  // Resetting the unique_ptr destroys the FileLock, which is what lets go of the lock.
  first.value().reset();
  ErrorOr<std::unique_ptr<FileLock>> again = this->files().lockFile(lockPath, false);
  EXPECT_EQ(shown(again), "held") << "destroying the lock releases it";
}

TYPED_TEST(FileSystemContractTest, WaitingForALockTakesItOnceTheHolderLetsGo) {
  const std::string lockPath = this->path("lock");
  ErrorOr<std::unique_ptr<FileLock>> first = this->files().lockFile(lockPath, true);
  ASSERT_EQ(shown(first), "held");
  // taken is atomic because the main thread reads it while the waiter may write it. answer and
  // waited are read only after join, which orders them after the thread's writes.
  std::atomic<bool> taken = false;
  std::string answer;
  std::unique_ptr<FileLock> waited;
  std::thread waiter([&] {
    ErrorOr<std::unique_ptr<FileLock>> lock = this->files().lockFile(lockPath, true);
    answer = shown(lock);
    // The waiter's lock is moved out so it outlives the thread and is still held when checked
    // below.
    if (lock) waited = std::move(lock.value());
    taken = true;
  });
  // A waiter that did not wait would have its lock by now on all but the slowest machine.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Had the waiter not blocked, taken would already be true after the sleep.
  EXPECT_FALSE(taken) << "the lock was taken while it was held";
  // Releasing the first lock is what lets the waiter's blocking lockFile return, so join does not
  // hang.
  first.value().reset();
  waiter.join();
  EXPECT_EQ(answer, "held");
  // waited is still in scope, so the waiter's lock is held when this non-waiting request is made.
  EXPECT_EQ(shown(this->files().lockFile(lockPath, false)), "held elsewhere")
      << "the waiter holds it now";
}

// A lock belongs to the file: moved away, it stays held under its new name, and a new file at the
// old name is free to lock.
TYPED_TEST(FileSystemContractTest, LockFollowsTheFileNotItsName) {
  ErrorOr<std::unique_ptr<FileLock>> held = this->files().lockFile(this->path("lock"), false);
  ASSERT_EQ(shown(held), "held");
  // The file is moved while its lock is held.
  ASSERT_TRUE(this->files().moveItem(this->path("lock"), this->path("moved")));
  // "moved" is the locked file under a new name, so it is still taken.
  EXPECT_EQ(shown(this->files().lockFile(this->path("moved"), false)), "held elsewhere");
  // Nothing is at the old name now, so this creates a new file, which is a different lock.
  EXPECT_EQ(shown(this->files().lockFile(this->path("lock"), false)), "held");
}

// The lock file keeps what it holds; a link at its path is never followed.
TYPED_TEST(FileSystemContractTest, LockFileOpensOnlyARegularFileAndKeepsItsBytes) {
  this->backend_.addFile(this->path("data"), "kept");
  this->backend_.addSymlink(this->path("link"), this->path("data"));
  this->backend_.addSymlink(this->path("dangling"), this->path("missing"));
  this->backend_.addFolder(this->path("folder"));
  {
    // The braces destroy the lock before contents are checked, showing that locking an existing
    // file leaves its bytes in place.
    ErrorOr<std::unique_ptr<FileLock>> lock = this->files().lockFile(this->path("data"), false);
    EXPECT_EQ(shown(lock), "held");
  }
  EXPECT_EQ(this->backend_.contents(this->path("data")), "kept");
  struct Case {
    const char* path;
    int code;
  } cases[] = {
      {"link", ELOOP},          {"dangling", ELOOP},    {"folder", EISDIR},
      {"missing/lock", ENOENT}, {"data/lock", ENOTDIR},
  };
  // A link at the path fails with ELOOP whether its target exists or not, since links are never
  // followed here.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // Waiting must not change the error, and a waiting call on a path it cannot open must return,
    // not block.
    for (bool wait : {false, true}) {
      const std::string path = this->path(cases[i].path);
      EXPECT_EQ(shown(this->files().lockFile(path, wait)),
                shown(failure("cannot open", path, cases[i].code)))
          << "case " << i;
    }
  }
  // No lock file is created at any refused path.
  EXPECT_EQ(this->backend_.entries(this->backend_.root()),
            (std::set<std::string>{"data", "link", "dangling", "folder"}));
  EXPECT_EQ(this->backend_.contents(this->path("data")), "kept");
}

TYPED_TEST(FileSystemContractTest, ResolveSymlinksFollowsLinksBeforeDotDot) {
  // Absolute paths throughout, so each result can be compared as text.
  const std::string base = this->backend_.root();
  this->backend_.addFolder(base + "/real/sub");
  this->backend_.addFile(base + "/real/file", "x");
  this->backend_.addSymlink(base + "/link", base + "/real");
  this->backend_.addSymlink(base + "/relative", "real/sub");
  this->backend_.addSymlink(base + "/file-link", "real/file");
  this->backend_.addSymlink(base + "/dangling", base + "/missing");
  // A link to itself: resolving stops, and the path is kept as written.
  this->backend_.addSymlink(base + "/loop", base + "/loop");
  struct Case {
    std::string path;
    std::string expected;
  } cases[] = {
      {base + "/link", base + "/real"},
      {base + "/link/sub/.", base + "/real/sub"},
      {base + "/relative/..", base + "/real"},
      {base + "/relative/../../link", base + "/real"},
      {base + "/file-link", base + "/real/file"},
      {base + "/link/missing/child", base + "/real/missing/child"},
      {base + "/link/missing/../sub/./x", base + "/real/sub/x"},
      {base + "/missing/../relative/new", base + "/real/sub/new"},
      {base + "//link///sub//", base + "/real/sub"},
      {base + "/link/./missing/./child/", base + "/real/missing/child"},
      {base + "/relative/missing", base + "/real/sub/missing"},
      {base + "/missing/..", base},
      {"/../missing", "/missing"},
      // What leads nowhere is kept as it is.
      {base + "/dangling", base + "/dangling"},
      {base + "/dangling/child", base + "/dangling/child"},
      {base + "/loop/child", base + "/loop/child"},
      {"/", "/"},
  };
  // Repeated and trailing slashes collapse. Once a component is missing, the rest is applied
  // lexically, so "link/missing/../sub/./x" gives "real/sub/x". ".." at "/" stays at "/".
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(this->files().resolveSymlinks(cases[i].path), cases[i].expected) << "case " << i;
  }
}

// A relative path is joined to the working folder as it is written: "." and ".." stay for the
// resolver, since a ".." after a link leaves the folder that the link points at (taken lexically,
// "link/../x" would be "x" in the working folder). An absolute path needs no working folder, so it
// is made absolute also once the folder is gone; a relative one then names nothing, and an empty
// path never names anything.
TYPED_TEST(FileSystemContractTest, AbsolutePathJoinsARelativePathToTheWorkingFolderAsWritten) {
  const std::string work = this->path("work");
  this->backend_.addFile(work + "/data", "data");
  this->backend_.addFile(this->path("real/x"), "beside sub");
  this->backend_.addFolder(this->path("real/sub"));
  this->backend_.addSymlink(work + "/link", this->path("real/sub"));
  // On POSIX this is a real chdir, which the backend's destructor undoes by descriptor.
  this->backend_.setWorkingFolder(work);
  const std::string empty =
      shown(Error{kPosixErrorDomain, ENOENT, "the path is empty", ErrorKind::kNotFound});
  // The message when the working folder cannot be found includes strerror's text for ENOENT.
  const std::string gone = shown(Error{
      kPosixErrorDomain, ENOENT,
      "the working folder cannot be determined (No such file or directory)", ErrorKind::kNotFound});
  struct Case {
    std::string path;
    std::string whileThere;
    std::string onceGone;
  } cases[] = {
      {"data", "value: " + work + "/data", gone},
      {"./data", "value: " + work + "/./data", gone},
      {"link/../x", "value: " + work + "/link/../x", gone},
      {"..//work/data/", "value: " + work + "/../work/data", gone},
      {work + "//link/", "value: " + work + "/link", "value: " + work + "/link"},
      {"/", "value: /", "value: /"},
      {"", empty, empty},
  };
  // Double and trailing slashes go, but "." and ".." stay: "..//work/data/" gives work +
  // "/../work/data".
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(shown(this->files().absolutePath(cases[i].path)), cases[i].whileThere)
        << "case " << i;
  }
  // The joined paths name what the relative ones name.
  EXPECT_EQ(shown(this->files().readFile("link/../x", kAnySize)), "value: beside sub");
  EXPECT_EQ(shown(this->files().readFile(work + "/link/../x", kAnySize)), "value: beside sub");
  EXPECT_EQ(this->files().resolveSymlinks(work + "/link/../x"), this->path("real/x"));

  // The process is still in work when it is removed; the POSIX backend's destructor later goes
  // back by descriptor.
  ASSERT_TRUE(this->files().removeItem(work));
  // Absolute paths still succeed, relative ones now fail with the "gone" error, and the empty path
  // still gives its own error.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(shown(this->files().absolutePath(cases[i].path)), cases[i].onceGone)
        << "case " << i << ", once the working folder is gone";
  }
}

}  // namespace
}  // namespace quorvel
