/*
 * Tests PlistBundles::open on a folder's Contents/Info.plist, on the real POSIX file system inside
 * a temporary folder. It reads the identifier and the executable path under Contents/MacOS from
 * XML and binary property lists. It leaves out executable names that would point elsewhere. It
 * returns no bundle when Info.plist is missing, malformed, not a dictionary, nested too deeply or
 * not a regular file. The helpers build the Info.plist bytes and the fixture writes them into one
 * bundle folder.
 */
#include "platform/launchd/plist_bundles.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/posix/file_system_posix.h"
#include "tests/support/deep_property_list.h"
#include "tests/support/temp_dir.h"

namespace quorvel {
namespace {

using ::quorvel::testing::makeDirsOrDie;
using ::quorvel::testing::TempDir;
using ::quorvel::testing::writeFileOrDie;

// `entries` is spliced in raw as key and value elements inside the root dictionary, so callers
// control the types; an empty string gives an empty dictionary.
std::string xmlInfoPlist(const std::string& entries) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n" + entries +
         "</dict>\n</plist>\n";
}

// libplist allocates the serialized bytes, which are copied out and then released with
// plist_to_bin_free before the dictionary and the strings set into it are freed.
std::string binaryInfoPlist(const char* identifier, const char* executable) {
  plist_t dictionary = plist_new_dict();
  plist_dict_set_item(dictionary, "CFBundleIdentifier", plist_new_string(identifier));
  plist_dict_set_item(dictionary, "CFBundleExecutable", plist_new_string(executable));
  char* bytes = nullptr;
  std::uint32_t length = 0;
  plist_to_bin(dictionary, &bytes, &length);
  // The length is passed explicitly because binary property lists contain NUL bytes.
  std::string out(bytes, length);
  plist_to_bin_free(bytes);
  plist_free(dictionary);
  return out;
}

class PlistBundlesTest : public ::testing::Test {
 protected:
  std::string bundle() const { return dir_.file("Host.app"); }
  // Each call overwrites the same Info.plist, so the case loops below reuse one bundle folder.
  void writeInfoPlist(const std::string& bytes) {
    makeDirsOrDie(bundle() + "/Contents");
    writeFileOrDie(bundle() + "/Contents/Info.plist", bytes);
  }

  TempDir dir_;
  PosixFileSystem files_;
  // Declared after files_ so that files_ is already constructed when bundles_ is built on it.
  PlistBundles bundles_{files_};
};

TEST_F(PlistBundlesTest, ReadsIdentifierAndExecutableFromXmlAndBinaryInfoPlists) {
  struct Case {
    std::string infoPlist;
    std::optional<std::string> identifier;
    std::optional<std::string> executableName;
  };
  // The cases cover both formats, a non-ASCII executable name, a missing identifier, keys with the
  // wrong value types (both read as absent) and an empty dictionary, which is still a bundle.
  const std::vector<Case> cases = {
      {xmlInfoPlist("<key>CFBundleIdentifier</key><string>com.tamberlo.quorvel</string>\n"
                    "<key>CFBundleExecutable</key><string>Quorvel</string>\n"),
       "com.tamberlo.quorvel", "Quorvel"},
      {binaryInfoPlist("com.tamberlo.quorvel", "Quorvel"), "com.tamberlo.quorvel", "Quorvel"},
      {binaryInfoPlist("com.example.other", "Zoë Läufer"), "com.example.other", "Zoë Läufer"},
      {xmlInfoPlist("<key>CFBundleExecutable</key><string>Quorvel</string>\n"), std::nullopt,
       "Quorvel"},
      {xmlInfoPlist("<key>CFBundleIdentifier</key><integer>7</integer>\n"
                    "<key>CFBundleExecutable</key><true/>\n"),
       std::nullopt, std::nullopt},
      {xmlInfoPlist(""), std::nullopt, std::nullopt},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE("case " + std::to_string(i));
    writeInfoPlist(cases[i].infoPlist);
    const std::optional<BundleInfo> info = bundles_.open(bundle());
    // Every case here is a dictionary, so open must return a bundle; ASSERT stops the test rather
    // than dereferencing an empty optional.
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->identifier, cases[i].identifier);
    // For example, "Quorvel" is expected at Host.app/Contents/MacOS/Quorvel inside the temporary
    // folder.
    const std::optional<std::string> expectedPath =
        cases[i].executableName
            ? std::optional<std::string>(bundle() + "/Contents/MacOS/" + *cases[i].executableName)
            : std::nullopt;
    EXPECT_EQ(info->executablePath, expectedPath);
  }
}

TEST_F(PlistBundlesTest, ExecutableNamesThatLeaveContentsMacOSNameNoExecutable) {
  // Each name escapes the folder, is absolute, has a slash in it, is "." or "..", is empty, or
  // ends in a slash; the identifier is still read.
  const std::vector<std::string> names = {"../Resources/tool", "/bin/sh", "a/b", ".", "..", "",
                                          "Quorvel/"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE("case " + std::to_string(i) + ": \"" + names[i] + "\"");
    writeInfoPlist(binaryInfoPlist("com.tamberlo.quorvel", names[i].c_str()));
    const std::optional<BundleInfo> info = bundles_.open(bundle());
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->identifier, "com.tamberlo.quorvel");
    EXPECT_EQ(info->executablePath, std::nullopt);
  }
}

TEST_F(PlistBundlesTest, FolderWithoutAReadableDictionaryInfoPlistIsNoBundle) {
  struct Case {
    const char* name;
    std::optional<std::string> infoPlist;  // none: no Info.plist at all
  };
  const std::vector<Case> cases = {
      {"missing", std::nullopt},
      {"empty", std::string()},
      {"truncated xml", xmlInfoPlist("<key>CFBundleIdentifier</key><string>com.t").substr(0, 70)},
      {"not a property list", std::string("CFBundleIdentifier = com.tamberlo.quorvel\n")},
      {"truncated binary", binaryInfoPlist("com.tamberlo.quorvel", "Quorvel").substr(0, 20)},
      {"array root",
       "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><array><string>x</string></array></plist>"},
      {"string root", "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><string>x</string></plist>"},
      // Nested deeper than any Info.plist: refused before libplist recurses into it.
      {"deep xml", testing::deepXmlPropertyList(200'000, "x")},
      {"deep binary", testing::deepBinaryPropertyList(200'000, "x")},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE("case " + std::to_string(i) + ": " + cases[i].name);
    // A fresh folder per case keeps an earlier case's Info.plist from leaking into the next, which
    // matters for "missing".
    TempDir dir;
    const std::string folder = dir.file("Host.app");
    makeDirsOrDie(folder + "/Contents/MacOS");
    if (cases[i].infoPlist) writeFileOrDie(folder + "/Contents/Info.plist", *cases[i].infoPlist);
    EXPECT_FALSE(bundles_.open(folder).has_value());
  }
}

TEST_F(PlistBundlesTest, InfoPlistThatIsNoRegularFileOrAMissingBundleFolderIsNoBundle) {
  // Info.plist exists but is a folder.
  makeDirsOrDie(bundle() + "/Contents/Info.plist");
  EXPECT_FALSE(bundles_.open(bundle()).has_value());
  EXPECT_FALSE(bundles_.open(dir_.file("Missing.app")).has_value());
  // A FIFO would block the read until the watchdog, a link to /dev/zero never end.
  makeDirsOrDie(dir_.file("Fifo.app/Contents"));
  // The ASSERT separates a setup failure from a failure of open.
  ASSERT_EQ(mkfifo(dir_.file("Fifo.app/Contents/Info.plist").c_str(), 0600), 0);
  EXPECT_FALSE(bundles_.open(dir_.file("Fifo.app")).has_value());
  makeDirsOrDie(dir_.file("Zero.app/Contents"));
  // The symlink itself is the entry open finds, so it must judge what the link points to.
  ASSERT_EQ(symlink("/dev/zero", dir_.file("Zero.app/Contents/Info.plist").c_str()), 0);
  EXPECT_FALSE(bundles_.open(dir_.file("Zero.app")).has_value());
}

}  // namespace
}  // namespace quorvel
