#include "platform/linux/linux_folders.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/in_memory_file_system.h"

namespace quorvel {
namespace {

using ::testing::ElementsAreArray;

TEST(LinuxFoldersTest, UnitFolderFollowsTheConfigHomeOrTheHome) {
  struct Case {
    const char* configHome;
    const char* home;
    const char* folder;
  } cases[] = {
      {"/xdg/config", "/home/u", "/xdg/config/systemd/user"},
      {"/xdg/config/", "/home/u", "/xdg/config/systemd/user"},
      {nullptr, "/home/u", "/home/u/.config/systemd/user"},
      {"", "/home/u", "/home/u/.config/systemd/user"},
      {"relative/config", "/home/u", "/home/u/.config/systemd/user"},
      {nullptr, "", ""},
      {nullptr, "home/u", ""},
      {"relative", "", ""},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(systemdUserUnitFolder(cases[i].configHome, cases[i].home), cases[i].folder)
        << "case " << i;
  }
}

TEST(LinuxFoldersTest, ApplicationFoldersComeFromDataHomeThenDataDirs) {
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
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_THAT(xdgApplicationFolders(cases[i].dataHome, cases[i].dataDirs, cases[i].home),
                ElementsAreArray(cases[i].folders))
        << "case " << i;
  }
}

TEST(LinuxFoldersTest, ProgramSearchLeavesOutTheWorkingFolder) {
  EXPECT_THAT(programSearchFolders("/usr/local/bin:/usr/bin:/bin"),
              ElementsAreArray({"/usr/local/bin", "/usr/bin", "/bin"}));
  EXPECT_THAT(programSearchFolders(":bin:.:/opt/bin:"), ElementsAreArray({"/opt/bin"}));
  EXPECT_THAT(programSearchFolders(""), ElementsAreArray(std::vector<std::string>{}));
  EXPECT_THAT(programSearchFolders(nullptr), ElementsAreArray({"/bin", "/usr/bin"}));

  testing::InMemoryFileSystem files;
  files.addFile("/usr/bin/systemctl", "#!/bin/sh\n", true);
  files.addFile("/opt/bin/systemctl", "not executable");
  files.addFolder("/first/systemctl");
  files.addFile("/home/user/systemctl", "#!/bin/sh\n", true);  // the working folder
  const std::vector<std::string> folders = {"/first", "/opt/bin", "/usr/bin", "/bin"};
  EXPECT_EQ(findProgram("systemctl", folders, files), "/usr/bin/systemctl");
  EXPECT_EQ(findProgram("systemctl", {"/first", "/opt/bin"}, files), std::nullopt);
  EXPECT_EQ(findProgram("systemctl", {}, files), std::nullopt);
  EXPECT_EQ(findProgram("systemctl", programSearchFolders(".::/first"), files), std::nullopt);
}

}  // namespace
}  // namespace quorvel
