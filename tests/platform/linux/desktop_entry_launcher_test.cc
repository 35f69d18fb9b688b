#include "platform/linux/desktop_entry_launcher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "refresh/launcher.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/in_memory_file_system.h"

namespace quorvel {
namespace {

using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// The program, or "rejected: " and the reason, or "not checked: " and why the check could not be
// made.
std::string outcome(const ErrorOr<std::string>& result) {
  if (result) return result.value();
  return (launcherCheckFailed(result.error()) ? "not checked: " : "rejected: ") +
         result.error().description;
}

std::string entry(const std::string& lines) { return "[Desktop Entry]\n" + lines; }

TEST(DesktopEntryProgramTest, TakesTheFirstWordOfExecAsTheDesktopDoes) {
  struct Case {
    std::string bytes;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {entry("Type=Application\nName=Quorvel\nExec=/usr/bin/quorvel %U\n"), "/usr/bin/quorvel"},
      {"# comment\n\n" + entry("Exec=quorvel\nType=Application\n") +
           "[Desktop Action New]\nExec=x\n",
       "quorvel"},
      {entry("Type=Application\nExec=\"/opt/My App/quorvel\" --flag\n"), "/opt/My App/quorvel"},
      // Key-file escapes first ("\\\\" is one backslash), then the Exec quoting.
      {entry("Type=Application\nExec=\"/opt/a\\\\\"b\\\\$c\\\\`d\\\\\\\\e/q\"\n"),
       "/opt/a\"b$c`d\\e/q"},
      // "\s" is a space of the value, which then separates words.
      {entry("Type=Application\nExec=/opt/a\\sb/q\n"), "/opt/a"},
      {entry("Type=Application\nExec=/opt/100%%/q %f\n"), "/opt/100%/q"},
      {entry("Type=Application\nExec[de]=/de\nExec=/opt/q\n"), "/opt/q"},
      {entry("Type=Application\nHidden=false\nExec=/opt/q\n"), "/opt/q"},
      {entry("Type=Application\nExec=/opt/%f/q\n"),
       "rejected: the entry's Exec program holds a field code"},
      {entry("Type=Application\nExec=/opt/q%\n"),
       "rejected: the entry's Exec program holds a field code"},
      {entry("Type=Application\nHidden=true\nExec=/opt/q\n"), "rejected: the entry is hidden"},
      // Hidden is read as GLib reads booleans (as the desktop does): "1" is true, "0" false, and
      // a value that is no boolean counts as false.
      {entry("Type=Application\nHidden=1\nExec=/opt/q\n"), "rejected: the entry is hidden"},
      {entry("Type=Application\nHidden=true \nExec=/opt/q\n"), "rejected: the entry is hidden"},
      {entry("Type=Application\nHidden=0\nExec=/opt/q\n"), "/opt/q"},
      {entry("Type=Application\nHidden=yes\nExec=/opt/q\n"), "/opt/q"},
      {entry("Type=Link\nExec=/opt/q\n"), "rejected: the entry's Type is not Application"},
      {entry("Exec=/opt/q\n"), "rejected: the entry's Type is not Application"},
      {entry("Type=Application\n"), "rejected: the entry has no Exec key"},
      {entry("Type=Application\nExec=\n"), "rejected: the entry has no Exec key"},
      {"[Other]\nType=Application\nExec=/opt/q\n", "rejected: no [Desktop Entry] group"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(outcome(desktopEntryProgram(cases[i].bytes)), cases[i].expected)
        << "case " << i << ":\n"
        << cases[i].bytes;
  }
  // What the key file or the Exec quoting cannot read, with GLib's words after the reason.
  const std::vector<std::string> unreadable = {
      "not a key file\n",
      entry("Type=Application\nExec=\"/opt/unclosed\n"),
      entry("Type=Application\nExec=/opt/\xFF/q\n"),
  };
  for (std::size_t i = 0; i < unreadable.size(); ++i) {
    const ErrorOr<std::string> program = desktopEntryProgram(unreadable[i]);
    ASSERT_FALSE(program) << "case " << i;
    EXPECT_THAT(program.error().description,
                ::testing::AnyOf(::testing::StartsWith("not a desktop entry: "),
                                 ::testing::StartsWith("the key Exec: "),
                                 ::testing::StartsWith("the entry's Exec cannot be split: ")))
        << "case " << i;
  }
}

// Files in memory: the host's program in /opt, the applications folders of a user and of the
// system, and a search path.
class DesktopEntryLauncherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    files_.addFile(kHost, "#!/bin/sh\n", true);
    files_.addSymlink("/usr/bin/quorvel", kHost);
    files_.addFolder("/home/user/.local/share/applications");
    files_.setCurrentDirectory("/opt");
  }

  void writeEntry(const std::string& folder, const std::string& exec) {
    files_.addFile(folder + "/com.tamberlo.quorvel.desktop",
                   entry("Type=Application\nName=Quorvel\nExec=" + exec + "\n"));
  }

  std::string check(const std::string& path) {
    return outcome(validDesktopEntryLauncher(path, files_, applications_, programs_));
  }

  static constexpr const char* kHost = "/opt/quorvel/quorvel";
  static constexpr const char* kUser = "/home/user/.local/share/applications";
  static constexpr const char* kSystem = "/usr/share/applications";
  testing::InMemoryFileSystem files_;
  const std::vector<std::string> applications_ = {kUser, "/usr/local/share/applications", kSystem};
  const std::vector<std::string> programs_ = {"/usr/local/bin", "/usr/bin"};
};

TEST_F(DesktopEntryLauncherTest, AcceptsTheProgramTheHostsEntryStartsThroughLinksOnBothSides) {
  struct Case {
    const char* name;
    std::string folder;
    std::string exec;
    std::string path;
  };
  const std::vector<Case> cases = {
      {"absolute Exec", kSystem, "/opt/quorvel/quorvel %U", kHost},
      {"Exec through a link", kSystem, "/usr/bin/quorvel", kHost},
      {"bare name on the search path", kSystem, "quorvel --x", kHost},
      {"launcher through a link", kUser, "/opt/quorvel/quorvel", "/usr/bin/quorvel"},
      {"relative launcher", kUser, "\"/opt/quorvel/quorvel\"", "quorvel/../quorvel/quorvel"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE("case " + std::to_string(i) + ": " + cases[i].name);
    files_.addFolder("/usr/share/applications");
    writeEntry(cases[i].folder, cases[i].exec);
    EXPECT_EQ(check(cases[i].path), kHost);
    (void)files_.removeItem(cases[i].folder + "/com.tamberlo.quorvel.desktop");
  }
}

TEST_F(DesktopEntryLauncherTest, RejectsWithTheReasonAndStopsAtTheFirstFailure) {
  static constexpr const char* entryName = "/com.tamberlo.quorvel.desktop";
  struct Case {
    const char* name;
    std::function<void()> setUp;
    std::string path;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"empty path", [] {}, "", "rejected: the path is empty"},
      {"path XML cannot carry", [] {}, "/opt/q\r",
       "rejected: the path holds characters that a property list cannot carry"},
      {"path systemd cannot carry", [this] { files_.addFile("/opt/$q", "", true); }, "/opt/$q",
       "rejected: the path holds $, which a systemd unit cannot carry in a program path"},
      {"no entry anywhere", [] {}, kHost,
       "rejected: no desktop entry com.tamberlo.quorvel.desktop in the applications folders"},
      // The user's entry hides the system's, also when it names another program.
      {"first entry found wins",
       [this] {
         writeEntry(kUser, "/opt/other");
         writeEntry(kSystem, kHost);
       },
       kHost, "rejected: " + std::string(kUser) + entryName + " starts /opt/other, not this file"},
      {"entry that is a folder", [this] { files_.addFolder(std::string(kUser) + entryName); },
       kHost, "rejected: cannot read " + std::string(kUser) + entryName + ": Is a directory"},
      {"entry too large",
       [this] {
         files_.addFile(std::string(kUser) + entryName,
                        std::string(kMaxDesktopEntryBytes + 1, '#'));
       },
       kHost,
       "rejected: cannot read " + std::string(kUser) + entryName + ": file too large (" +
           std::to_string(kMaxDesktopEntryBytes + 1) + " bytes, at most " +
           std::to_string(kMaxDesktopEntryBytes) + ")"},
      {"hidden entry",
       [this] {
         files_.addFile(std::string(kUser) + entryName,
                        entry("Type=Application\nHidden=true\nExec=/x\n"));
         writeEntry(kSystem, kHost);
       },
       kHost, "rejected: " + std::string(kUser) + entryName + ": the entry is hidden"},
      {"bare name not on the search path", [this] { writeEntry(kSystem, "quorvel-other"); }, kHost,
       "rejected: " + std::string(kSystem) + entryName +
           ": its program quorvel-other is not on the search path"},
      {"relative Exec", [this] { writeEntry(kSystem, "quorvel/quorvel"); }, kHost,
       "rejected: " + std::string(kSystem) + entryName +
           ": its program quorvel/quorvel is not an absolute path"},
      {"not executable",
       [this] {
         files_.addFile("/opt/plain", "data");
         writeEntry(kSystem, "/opt/plain");
       },
       "/opt/plain", "rejected: not an executable file"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE("case " + std::to_string(i) + ": " + cases[i].name);
    for (const char* folder : {kUser, kSystem})
      (void)files_.removeItem(std::string(folder) + entryName);
    cases[i].setUp();
    files_.clearLog();
    EXPECT_EQ(check(cases[i].path), cases[i].expected);
    if (i < 3) {
      EXPECT_THAT(files_.log(),
                  ::testing::Not(::testing::Contains(::testing::StartsWith("read "))));
    }
  }
  // The checks before the entry touch no file at all.
  files_.clearLog();
  EXPECT_EQ(check("/opt/q\r").rfind("rejected: ", 0), 0u);
  EXPECT_THAT(files_.log(), IsEmpty());
}

// An entry that cannot be read for a reason other than what the file is (no permission, an I/O
// error) may still name the host: the check is not made, and the path is neither accepted nor
// rejected. A folder on the way that is a file holds no entry, as a missing one.
TEST_F(DesktopEntryLauncherTest, AnEntryThatCannotBeReadLeavesTheLauncherUnchecked) {
  const std::string userEntry = std::string(kUser) + "/com.tamberlo.quorvel.desktop";
  writeEntry(kSystem, kHost);
  struct Case {
    int error;
    std::string expected;
  } cases[] = {
      {EACCES, "not checked: cannot read " + userEntry + ": Permission denied"},
      {EIO, "not checked: cannot read " + userEntry + ": Input/output error"},
      {ENOTDIR, kHost},
  };
  for (const Case& c : cases) {
    testing::FaultyFileSystem faulty(files_);
    faulty.failWhen(testing::FaultyFileSystem::Call::kReadFile, userEntry, c.error);
    EXPECT_EQ(outcome(validDesktopEntryLauncher(kHost, faulty, applications_, programs_)),
              c.expected)
        << "errno " << c.error;
  }
}

TEST_F(DesktopEntryLauncherTest, LooksInTheFoldersInOrder) {
  writeEntry(kSystem, kHost);
  EXPECT_EQ(check(kHost), kHost);
  std::vector<std::string> reads;
  for (const std::string& line : files_.log()) {
    if (line.starts_with("read ")) reads.push_back(line);
  }
  EXPECT_THAT(reads,
              ElementsAreArray({"read /home/user/.local/share/applications/"
                                "com.tamberlo.quorvel.desktop",
                                "read /usr/local/share/applications/"
                                "com.tamberlo.quorvel.desktop",
                                "read /usr/share/applications/com.tamberlo.quorvel.desktop"}));
}

}  // namespace
}  // namespace quorvel
