#include "platform/linux/user_folders.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/file_system_wrapper.h"
#include "tests/support/in_memory_file_system.h"

namespace quorvel {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// A folder as the policy gives it: the path, or "refused: <what the error names>".
std::string shown(const ErrorOr<std::string>& folder) {
  return folder ? folder.value() : "refused: " + folder.error().description;
}

TEST(LinuxUserFoldersTest, WrittenFoldersFollowTheXdgBaseFoldersOrTheHome) {
  struct Case {
    const char* configHome;
    const char* stateHome;
    const char* home;
    const char* settings;
    const char* state;
    const char* units;
  };
  const std::vector<Case> cases = {
      {nullptr, nullptr, "/home/u", "/home/u/.config/quorvel-notifications",
       "/home/u/.local/state/quorvel-notifications", "/home/u/.config/systemd/user"},
      {"/xdg/config", "/x/state", "/home/u", "/xdg/config/quorvel-notifications",
       "/x/state/quorvel-notifications", "/xdg/config/systemd/user"},
      {"/xdg/config/", "/x/state/", "/home/u/", "/xdg/config/quorvel-notifications",
       "/x/state/quorvel-notifications", "/xdg/config/systemd/user"},
      // Empty and relative values count as unset.
      {"", "", "/home/u", "/home/u/.config/quorvel-notifications",
       "/home/u/.local/state/quorvel-notifications", "/home/u/.config/systemd/user"},
      {"relative/config", "relative/state", "/home/u", "/home/u/.config/quorvel-notifications",
       "/home/u/.local/state/quorvel-notifications", "/home/u/.config/systemd/user"},
      // A home that is no absolute path or that resolves to the root folder is refused for what
      // would be made below it, and only for that.
      {nullptr, nullptr, "", "refused: the home folder", "refused: the home folder",
       "refused: the home folder"},
      {nullptr, nullptr, "home/u", "refused: the home folder", "refused: the home folder",
       "refused: the home folder"},
      {nullptr, nullptr, "/", "refused: the home folder", "refused: the home folder",
       "refused: the home folder"},
      {nullptr, nullptr, "/.", "refused: the home folder", "refused: the home folder",
       "refused: the home folder"},
      {nullptr, nullptr, "/tmp/..", "refused: the home folder", "refused: the home folder",
       "refused: the home folder"},
      {nullptr, nullptr, "/to-root", "refused: the home folder", "refused: the home folder",
       "refused: the home folder"},
      {"/xdg/config", nullptr, "/.", "/xdg/config/quorvel-notifications",
       "refused: the home folder", "/xdg/config/systemd/user"},
      // An XDG folder that resolves to the root folder is refused, not replaced by the home's.
      {"/", "/tmp/..", "/home/u", "refused: XDG_CONFIG_HOME", "refused: XDG_STATE_HOME",
       "refused: XDG_CONFIG_HOME"},
  };
  testing::InMemoryFileSystem files;
  files.addFolder("/tmp");
  files.addSymlink("/to-root", "/");
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const LinuxUserFolders folders =
        linuxUserFolders(UserEnvironment{c.configHome, c.stateHome}, c.home, files);
    EXPECT_THAT(shown(folders.settings), HasSubstr(c.settings)) << "case " << i;
    EXPECT_THAT(shown(folders.state), HasSubstr(c.state)) << "case " << i;
    EXPECT_THAT(shown(folders.units), HasSubstr(c.units)) << "case " << i;
    if (folders.state) {
      EXPECT_EQ(shown(folders.runLock), folders.state.value() + "/agent.lock") << "case " << i;
    } else {
      EXPECT_EQ(shown(folders.runLock), shown(folders.state)) << "case " << i;
    }
  }
}

// Resolving a folder costs a look at every component of its path: the home is resolved once for
// all the folders below it.
TEST(LinuxUserFoldersTest, TheHomeIsResolvedOnceForEveryFolderBelowIt) {
  class CountingFileSystem final : public testing::FileSystemWrapper {
   public:
    explicit CountingFileSystem(FileSystem& target) : FileSystemWrapper(target) {}
    std::string resolveSymlinks(const std::string& absolutePath) override {
      ++resolved[absolutePath];
      return FileSystemWrapper::resolveSymlinks(absolutePath);
    }
    std::map<std::string, int> resolved;
  };
  testing::InMemoryFileSystem memory;
  CountingFileSystem files(memory);
  const LinuxUserFolders folders = linuxUserFolders(UserEnvironment{}, "/home/u", files);
  ASSERT_TRUE(folders.settings && folders.state && folders.units);
  EXPECT_EQ(files.resolved, (std::map<std::string, int>{{"/home/u", 1}}));
}

TEST(LinuxUserFoldersTest, ApplicationFoldersComeFromDataHomeThenDataDirs) {
  struct Case {
    const char* dataHome;
    const char* dataDirs;
    const char* home;
    std::vector<std::string> folders;
  };
  const std::vector<Case> cases = {
      {nullptr,
       nullptr,
       "/home/u",
       {"/home/u/.local/share/applications", "/usr/local/share/applications",
        "/usr/share/applications"}},
      {"/data", "/a:/b/", "/home/u", {"/data/applications", "/a/applications", "/b/applications"}},
      {"",
       "",
       "/home/u",
       {"/home/u/.local/share/applications", "/usr/local/share/applications",
        "/usr/share/applications"}},
      // Relative values count as unset; relative list entries are left out.
      {"data", "a::/b:.:", "/home/u", {"/home/u/.local/share/applications", "/b/applications"}},
      {nullptr, "relative", "", {}},
      {nullptr, nullptr, "", {"/usr/local/share/applications", "/usr/share/applications"}},
  };
  testing::InMemoryFileSystem files;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    UserEnvironment environment;
    environment.dataHome = cases[i].dataHome;
    environment.dataDirs = cases[i].dataDirs;
    EXPECT_THAT(linuxUserFolders(environment, cases[i].home, files).applications,
                ElementsAreArray(cases[i].folders))
        << "case " << i;
  }
}

TEST(LinuxUserFoldersTest, ProgramSearchLeavesOutTheWorkingFolder) {
  testing::InMemoryFileSystem files;
  auto programs = [&](const char* path) {
    UserEnvironment environment;
    environment.path = path;
    return linuxUserFolders(environment, "/home/user", files).programs;
  };
  EXPECT_THAT(programs("/usr/local/bin:/usr/bin:/bin"),
              ElementsAreArray({"/usr/local/bin", "/usr/bin", "/bin"}));
  EXPECT_THAT(programs(":bin:.:/opt/bin:"), ElementsAreArray({"/opt/bin"}));
  EXPECT_THAT(programs(""), ElementsAreArray(std::vector<std::string>{}));
  EXPECT_THAT(programs(nullptr), ElementsAreArray({"/bin", "/usr/bin"}));

  files.addFile("/usr/bin/systemctl", "#!/bin/sh\n", true);
  files.addFile("/opt/bin/systemctl", "not executable");
  files.addFolder("/first/systemctl");
  files.addFile("/home/user/systemctl", "#!/bin/sh\n", true);  // the working folder
  const std::vector<std::string> folders = {"/first", "/opt/bin", "/usr/bin", "/bin"};
  EXPECT_EQ(findProgram("systemctl", folders, files), "/usr/bin/systemctl");
  EXPECT_EQ(findProgram("systemctl", {"/first", "/opt/bin"}, files), std::nullopt);
  EXPECT_EQ(findProgram("systemctl", {}, files), std::nullopt);
  EXPECT_EQ(findProgram("systemctl", programs(".::/first"), files), std::nullopt);
}

}  // namespace
}  // namespace quorvel
