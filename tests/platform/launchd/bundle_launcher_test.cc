#include "platform/launchd/bundle_launcher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/launchd/plist_bundles.h"
#include "platform/posix/file_system_posix.h"
#include "tests/support/in_memory_file_system.h"
#include "tests/support/temp_dir.h"

namespace quorvel {
namespace {

using ::quorvel::testing::makeDirsOrDie;
using ::quorvel::testing::TempDir;
using ::quorvel::testing::writeFileOrDie;
using ::testing::ElementsAreArray;

// Files in memory and a scripted bundle answer, with every question of the check logged in
// order.
class ScriptedHost {
 public:
  explicit ScriptedHost(std::optional<BundleInfo> bundle = std::nullopt, bool executable = true)
      : bundles_(files, std::move(bundle)) {
    files.setCurrentDirectory("/work");
    for (const char* path :
         {"/Apps/Host.app/Contents/MacOS/Quorvel", "/work/Host.app/Contents/MacOS/Quorvel"}) {
      files.addFile(path, "#!/bin/sh\n", executable);
    }
    files.clearLog();
  }

  // The canonical path, or "rejected: " and the reason.
  std::string check(const std::string& path) {
    ErrorOr<std::string> launcher = validBundleLauncher(path, files, bundles_);
    if (!launcher) return "rejected: " + launcher.error().description;
    return launcher.value();
  }

  testing::InMemoryFileSystem files;

 private:
  class Bundles final : public quorvel::Bundles {
   public:
    Bundles(testing::InMemoryFileSystem& log, std::optional<BundleInfo> bundle)
        : log_(log), bundle_(std::move(bundle)) {}
    std::optional<BundleInfo> open(const std::string& directory) override {
      log_.note("open " + directory);
      return bundle_;
    }

   private:
    testing::InMemoryFileSystem& log_;
    std::optional<BundleInfo> bundle_;
  } bundles_;
};

TEST(ValidLauncherStepsTest, ChecksRunInOrderAndStopAtTheFirstFailure) {
  const std::string exe = "/Apps/Host.app/Contents/MacOS/Quorvel";
  const BundleInfo host{kHostBundleIdentifier, exe};
  struct Case {
    const char* name;
    std::string path;
    std::optional<BundleInfo> bundle;
    bool executable;
    std::vector<std::string> expectedLog;
    std::string expected;
  };
  const std::string xml = "rejected: the path holds characters that a property list cannot carry";
  const std::string translocated =
      "rejected: the application runs from a temporary copy that macOS made because it was "
      "opened where it was downloaded (App Translocation), which goes away when it quits; move it "
      "to the Applications folder with Finder and open it from there";
  const std::vector<Case> cases = {
      {"empty path", "", host, true, {}, "rejected: the path is empty"},
      // What XML cannot carry unchanged is refused before the file system is asked.
      {"control character", "/Apps/Ho\x01st.app/Contents/MacOS/Quorvel", host, true, {}, xml},
      {"carriage return", "/Apps/Host\r.app/Contents/MacOS/Quorvel", host, true, {}, xml},
      {"U+FFFE", "/Apps/Host\xEF\xBF\xBE.app/Contents/MacOS/Quorvel", host, true, {}, xml},
      {"not UTF-8", "/Apps/Host\xC3.app/Contents/MacOS/Quorvel", host, true, {}, xml},
      {"NUL byte", exe + std::string(1, '\0') + "x", host, true, {}, xml},
      // A temporary App Translocation copy is refused before the file system is asked.
      {"translocated",
       "/private/var/folders/xy/abc/T/AppTranslocation/0F1E2D3C-4B5A/d/Host.app/Contents/MacOS/"
       "Quorvel",
       host,
       true,
       {},
       translocated},
      {"no bundle",
       exe,
       std::nullopt,
       true,
       {"absolute " + exe, "resolve " + exe, "open /Apps/Host.app"},
       "rejected: no application bundle at /Apps/Host.app"},
      {"other identifier",
       exe,
       BundleInfo{"com.tamberlo.quorvelx", exe},
       true,
       {"absolute " + exe, "resolve " + exe, "open /Apps/Host.app"},
       "rejected: the bundle's identifier is com.tamberlo.quorvelx, not com.tamberlo.quorvel"},
      {"no identifier",
       exe,
       BundleInfo{std::nullopt, exe},
       true,
       {"absolute " + exe, "resolve " + exe, "open /Apps/Host.app"},
       "rejected: the bundle's identifier is missing, not com.tamberlo.quorvel"},
      {"no executable",
       exe,
       BundleInfo{kHostBundleIdentifier, std::nullopt},
       true,
       {"absolute " + exe, "resolve " + exe, "open /Apps/Host.app"},
       "rejected: the bundle names no main executable"},
      {"other executable",
       exe,
       BundleInfo{kHostBundleIdentifier, "/Apps/Host.app/Contents/MacOS/Helper"},
       true,
       {"absolute " + exe, "resolve " + exe, "open /Apps/Host.app",
        "resolve /Apps/Host.app/Contents/MacOS/Helper"},
       "rejected: the bundle's main executable is /Apps/Host.app/Contents/MacOS/Helper"},
      {"not executable",
       exe,
       host,
       false,
       {"absolute " + exe, "resolve " + exe, "open /Apps/Host.app", "resolve " + exe,
        "executable " + exe},
       "rejected: not an executable file"},
      {"valid",
       exe,
       host,
       true,
       {"absolute " + exe, "resolve " + exe, "open /Apps/Host.app", "resolve " + exe,
        "executable " + exe},
       exe},
      {"relative",
       "Host.app/Contents/MacOS/Quorvel",
       BundleInfo{kHostBundleIdentifier, "/work/Host.app/Contents/MacOS/Quorvel"},
       true,
       {"absolute Host.app/Contents/MacOS/Quorvel", "resolve /work/Host.app/Contents/MacOS/Quorvel",
        "open /work/Host.app", "resolve /work/Host.app/Contents/MacOS/Quorvel",
        "executable /work/Host.app/Contents/MacOS/Quorvel"},
       "/work/Host.app/Contents/MacOS/Quorvel"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE("case " + std::to_string(i) + ": " + cases[i].name);
    ScriptedHost scripted(cases[i].bundle, cases[i].executable);
    EXPECT_EQ(scripted.check(cases[i].path), cases[i].expected);
    EXPECT_THAT(scripted.files.log(), ElementsAreArray(cases[i].expectedLog));
  }
}

// A link to a launcher inside a translocated copy is refused once it is resolved, before the
// bundle is opened. Only a folder named exactly AppTranslocation counts.
TEST(ValidLauncherStepsTest, RefusesALauncherThatResolvesIntoATranslocatedCopy) {
  const std::string inside = "/private/var/folders/T/AppTranslocation/0F1E/d/Host.app";
  ScriptedHost host(BundleInfo{kHostBundleIdentifier, inside + "/Contents/MacOS/Quorvel"});
  host.files.addFile(inside + "/Contents/MacOS/Quorvel", "#!/bin/sh\n", true);
  host.files.addSymlink("/usr/local/bin/quorvel", inside + "/Contents/MacOS/Quorvel");
  host.files.clearLog();
  EXPECT_THAT(host.check("/usr/local/bin/quorvel"), ::testing::HasSubstr("App Translocation"));
  EXPECT_THAT(host.files.log(), ::testing::Not(::testing::Contains("open " + inside)));

  for (const char* path : {"/Apps/AppTranslocationNotes/Host.app/Contents/MacOS/Quorvel",
                           "/Apps/MyAppTranslocation/Host.app/Contents/MacOS/Quorvel"}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(isTranslocatedPath(path));
  }
  EXPECT_TRUE(isTranslocatedPath(inside));
}

TEST(ValidLauncherStepsTest, ComparesTheResolvedExecutableWithTheResolvedLauncher) {
  ScriptedHost host(BundleInfo{kHostBundleIdentifier, "/Links/Host.app/Contents/MacOS/Quorvel"});
  host.files.addSymlink("/usr/local/bin/quorvel", "/Apps/Host.app/Contents/MacOS/Quorvel");
  host.files.addSymlink("/Links", "/Apps");
  EXPECT_EQ(host.check("/usr/local/bin/quorvel"), "/Apps/Host.app/Contents/MacOS/Quorvel");
  EXPECT_THAT(host.files.log(), ::testing::Contains("open /Apps/Host.app"));
}

// Real bundles on disk, read with the real file system.
class ValidLauncherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = files_.resolveSymlinks(dir_.path());
    apps_ = root_ + "/Applications";
    writeBundle("Host.app", xmlInfoPlist(kHostBundleIdentifier, "Quorvel"));
    writeProgram(apps_ + "/Host.app/Contents/MacOS/Helper", 0755);
    writeProgram(apps_ + "/Host.app/Contents/Helpers/Quorvel", 0755);
    host_ = apps_ + "/Host.app/Contents/MacOS/Quorvel";
  }

  static std::string xmlInfoPlist(const std::string& identifier, const std::string& executable) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>\n"
           "<key>CFBundleIdentifier</key><string>" +
           identifier + "</string>\n<key>CFBundleExecutable</key><string>" + executable +
           "</string>\n</dict></plist>\n";
  }

  static void writeProgram(const std::string& path, mode_t mode) {
    makeDirsOrDie(path.substr(0, path.rfind('/')));
    writeFileOrDie(path, "#!/bin/sh\nexit 0\n");
    ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
  }

  // Applications/<name> with the Info.plist bytes and an executable Contents/MacOS/Quorvel.
  void writeBundle(const std::string& name, const std::string& infoPlist, mode_t mode = 0755) {
    makeDirsOrDie(apps_ + "/" + name + "/Contents");
    writeFileOrDie(apps_ + "/" + name + "/Contents/Info.plist", infoPlist);
    writeProgram(apps_ + "/" + name + "/Contents/MacOS/Quorvel", mode);
  }

  std::optional<std::string> check(const std::string& path) {
    ErrorOr<std::string> launcher = validBundleLauncher(path, files_, bundles_);
    if (!launcher) return std::nullopt;
    return launcher.value();
  }

  TempDir dir_;
  PosixFileSystem files_;
  PlistBundles bundles_{files_};
  std::string root_;
  std::string apps_;
  std::string host_;
};

TEST_F(ValidLauncherTest, AcceptsTheHostExecutableThroughLinksAndGivesItsCanonicalPath) {
  makeDirsOrDie(root_ + "/bin");
  ASSERT_EQ(symlink(host_.c_str(), (root_ + "/bin/quorvel").c_str()), 0);
  ASSERT_EQ(symlink("../bin/quorvel", (root_ + "/bin/relative-link").c_str()), 0);
  ASSERT_EQ(symlink(apps_.c_str(), (root_ + "/Apps").c_str()), 0);

  const std::vector<std::string> paths = {
      host_,
      root_ + "/bin/quorvel",
      root_ + "/bin/relative-link",
      root_ + "/Apps/Host.app/Contents/MacOS/Quorvel",
      apps_ + "/Host.app/Contents/MacOS/../MacOS/./Quorvel",
      apps_ + "//Host.app/Contents/MacOS/Quorvel",
  };
  for (std::size_t i = 0; i < paths.size(); ++i) {
    EXPECT_EQ(check(paths[i]), host_) << "case " << i << ": " << paths[i];
  }
}

TEST_F(ValidLauncherTest, AcceptsAPathRelativeToTheWorkingFolder) {
  char saved[4096];
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(chdir(apps_.c_str()), 0);
  const std::vector<std::string> paths = {"Host.app/Contents/MacOS/Quorvel",
                                          "./Host.app/Contents/MacOS/Quorvel",
                                          "../Applications/Host.app/Contents/MacOS/Quorvel"};
  std::vector<std::optional<std::string>> results;
  for (const std::string& path : paths) results.push_back(check(path));
  ASSERT_EQ(chdir(saved), 0);
  for (std::size_t i = 0; i < paths.size(); ++i) {
    EXPECT_EQ(results[i], host_) << "case " << i << ": " << paths[i];
  }
}

TEST_F(ValidLauncherTest, AcceptsABinaryInfoPlist) {
  plist_t dictionary = plist_new_dict();
  plist_dict_set_item(dictionary, "CFBundleIdentifier", plist_new_string(kHostBundleIdentifier));
  plist_dict_set_item(dictionary, "CFBundleExecutable", plist_new_string("Quorvel"));
  char* bytes = nullptr;
  std::uint32_t length = 0;
  plist_to_bin(dictionary, &bytes, &length);
  writeBundle("Binary.app", std::string(bytes, length));
  plist_to_bin_free(bytes);
  plist_free(dictionary);

  EXPECT_EQ(check(apps_ + "/Binary.app/Contents/MacOS/Quorvel"),
            apps_ + "/Binary.app/Contents/MacOS/Quorvel");
}

TEST_F(ValidLauncherTest, RejectsEverythingButTheHostBundlesExecutable) {
  writeBundle("Other.app", xmlInfoPlist("com.tamberlo.quorvel.helper", "Quorvel"));
  writeBundle("Upper.app", xmlInfoPlist("COM.Tamberlo.Quorvel", "Quorvel"));
  writeBundle("Prefix.app", xmlInfoPlist("com.tamberlo.quorve", "Quorvel"));
  writeBundle("Spaced.app", xmlInfoPlist(" com.tamberlo.quorvel", "Quorvel"));
  writeBundle("Locked.app", xmlInfoPlist(kHostBundleIdentifier, "Quorvel"), 0644);
  writeBundle("Corrupt.app", "<?xml version=\"1.0\"?><plist><dict><key>CFBundleIdent");
  writeBundle("NoIdentifier.app",
              "<plist version=\"1.0\"><dict><key>CFBundleExecutable</key>"
              "<string>Quorvel</string></dict></plist>");
  // A bundle may not name a file outside Contents/MacOS as its executable.
  writeBundle("Escape.app", xmlInfoPlist(kHostBundleIdentifier, "../Resources/tool"));
  writeProgram(apps_ + "/Escape.app/Contents/Resources/tool", 0755);
  writeProgram(apps_ + "/Bare.app/Contents/MacOS/Quorvel", 0755);
  makeDirsOrDie(apps_ + "/Ghost.app/Contents/MacOS");
  writeFileOrDie(apps_ + "/Ghost.app/Contents/Info.plist",
                 xmlInfoPlist(kHostBundleIdentifier, "Quorvel"));
  makeDirsOrDie(root_ + "/bin");
  writeProgram(root_ + "/bin/quorvel", 0755);

  const std::vector<std::string> paths = {
      apps_ + "/Host.app/Contents/MacOS/Helper",
      apps_ + "/Host.app/Contents/Helpers/Quorvel",
      apps_ + "/Host.app/Contents/MacOS/Missing",
      apps_ + "/Host.app/Contents/MacOS",
      apps_ + "/Host.app",
      apps_ + "/Other.app/Contents/MacOS/Quorvel",
      apps_ + "/Upper.app/Contents/MacOS/Quorvel",
      apps_ + "/Prefix.app/Contents/MacOS/Quorvel",
      apps_ + "/Spaced.app/Contents/MacOS/Quorvel",
      apps_ + "/Locked.app/Contents/MacOS/Quorvel",
      apps_ + "/Corrupt.app/Contents/MacOS/Quorvel",
      apps_ + "/NoIdentifier.app/Contents/MacOS/Quorvel",
      apps_ + "/Escape.app/Contents/Resources/tool",
      apps_ + "/Bare.app/Contents/MacOS/Quorvel",
      apps_ + "/Ghost.app/Contents/MacOS/Quorvel",
      root_ + "/bin/quorvel",
      "/",
  };
  for (std::size_t i = 0; i < paths.size(); ++i) {
    EXPECT_EQ(check(paths[i]), std::nullopt) << "case " << i << ": " << paths[i];
  }
}

}  // namespace
}  // namespace quorvel
