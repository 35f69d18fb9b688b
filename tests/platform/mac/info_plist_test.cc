// The macOS bundle's Info.plist as the build renders it (platform/mac/Info.plist.in with
// platform/mac/bundle_identity.cmake), read with libplist: run on every platform, so that a key
// the system needs, a value of the wrong type or an identity that disagrees with the code's is
// found without a Mac.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <plist/plist.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "base/version.h"
#include "tests/support/temp_dir.h"

namespace quorvel {
namespace {

using ::quorvel::testing::readFileOrDie;
using ::testing::HasSubstr;

using PlistPtr = std::unique_ptr<void, void (*)(plist_t)>;

PlistPtr readInfoPlist() {
  const std::string bytes = readFileOrDie(QUORVEL_MAC_INFO_PLIST);
  plist_t root = nullptr;
  plist_from_xml(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &root);
  return PlistPtr(root, &plist_free);
}

// The node as "string:<text>", "true"/"false" or "<type N>", to compare in one expectation.
std::string shown(plist_t node) {
  if (node == nullptr) return "<absent>";
  switch (plist_get_node_type(node)) {
    case PLIST_STRING: {
      std::uint64_t length = 0;
      const char* text = plist_get_string_ptr(node, &length);
      return "string:" + std::string(text, length);
    }
    case PLIST_BOOLEAN: {
      std::uint8_t flag = 0;
      plist_get_bool_val(node, &flag);
      return flag ? "true" : "false";
    }
    default:
      return "<type " + std::to_string(static_cast<int>(plist_get_node_type(node))) + ">";
  }
}

// Every key the bundle carries, with its type and value: the executable the system starts is the
// one the build names, the identifier is the one the code uses as its user defaults domain and
// log subsystem, the oldest macOS it claims is the deployment target it is built for, it is an
// application without a Dock icon, the permission prompt names "Quorvel Notifications" and shows
// the bundle's icon (its short name keeps to Apple's 15 characters), and its notifications are
// alerts that stay until acted on.
TEST(InfoPlistTest, TheBundleCarriesItsIdentityAndItsDeploymentTarget) {
  PlistPtr root = readInfoPlist();
  ASSERT_NE(root, nullptr) << "Info.plist is not a property list";
  ASSERT_EQ(plist_get_node_type(root.get()), PLIST_DICT);

  const std::map<std::string, std::string> expected = {
      {"CFBundleDevelopmentRegion", "string:en"},
      {"CFBundleDisplayName", "string:Quorvel Notifications"},
      {"CFBundleExecutable", std::string("string:") + QUORVEL_MAC_EXECUTABLE_NAME},
      {"CFBundleIconFile", "string:" + std::filesystem::path(QUORVEL_MAC_ICON).filename().string()},
      {"CFBundleIdentifier", std::string("string:") + QUORVEL_MAC_BUNDLE_IDENTIFIER},
      {"CFBundleInfoDictionaryVersion", "string:6.0"},
      {"CFBundleName", "string:Quorvel Notices"},
      {"CFBundlePackageType", "string:APPL"},
      {"CFBundleShortVersionString", "string:" + std::string(kVersion)},
      {"CFBundleVersion", "string:" + std::string(kVersion)},
      {"LSMinimumSystemVersion", std::string("string:") + QUORVEL_MAC_DEPLOYMENT_TARGET},
      {"LSUIElement", "true"},
      {"NSPrincipalClass", "string:NSApplication"},
      {"NSUserNotificationAlertStyle", "string:alert"},
  };
  std::map<std::string, std::string> found;
  plist_dict_iter iterator = nullptr;
  plist_dict_new_iter(root.get(), &iterator);
  for (;;) {
    char* key = nullptr;
    plist_t value = nullptr;
    plist_dict_next_item(root.get(), iterator, &key, &value);
    if (key == nullptr) break;
    found[key] = shown(value);
    std::free(key);
  }
  std::free(iterator);
  EXPECT_EQ(found, expected);
}

// The big-endian 32-bit number at `at`.
std::uint32_t bigEndian32(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  }
  return value;
}

// The project's default icon is an .icns file that macOS can read: the container's length is the
// file's, and every image is a PNG whose size is the one its type stands for, from the smallest
// to the largest the system asks for.
TEST(InfoPlistTest, TheDefaultIconIsAnIcnsFileOfPngImagesOfTheirTypesSizes) {
  const std::string bytes =
      readFileOrDie(std::string(QUORVEL_SOURCE_DIR) + "/platform/mac/QuorvelNotifications.icns");
  ASSERT_GE(bytes.size(), 8u);
  ASSERT_EQ(bytes.substr(0, 4), "icns");
  ASSERT_EQ(bigEndian32(bytes, 4), bytes.size()) << "the container's length";
  const std::map<std::string, std::uint32_t> pixels = {{"ic11", 32},  {"ic12", 64},  {"ic07", 128},
                                                       {"ic13", 256}, {"ic08", 256}, {"ic14", 512},
                                                       {"ic09", 512}, {"ic10", 1024}};
  std::map<std::string, std::uint32_t> found;
  std::size_t at = 8;
  while (at < bytes.size()) {
    ASSERT_LE(at + 8, bytes.size()) << "an entry's header is cut off at " << at;
    const std::string type = bytes.substr(at, 4);
    const std::uint32_t length = bigEndian32(bytes, at + 4);
    ASSERT_GE(length, 8u + 24u) << type;
    ASSERT_LE(at + length, bytes.size()) << type << ": its data is cut off";
    const std::string image = bytes.substr(at + 8, length - 8);
    EXPECT_EQ(image.substr(0, 8), "\x89PNG\r\n\x1a\n") << type;
    EXPECT_EQ(image.substr(12, 4), "IHDR") << type;
    const std::uint32_t width = bigEndian32(image, 16);
    EXPECT_EQ(bigEndian32(image, 20), width) << type << ": square";
    found[type] = width;
    at += length;
  }
  EXPECT_EQ(found, pixels);
}

// The identity as the user meets it: the README's commands for the agent's settings and log name
// the identifier the bundle carries.
TEST(InfoPlistTest, TheReadmeNamesTheBundlesDefaultsDomainAndLogSubsystem) {
  const std::string readme = readFileOrDie(std::string(QUORVEL_SOURCE_DIR) + "/README.md");
  EXPECT_THAT(readme, HasSubstr(std::string("defaults read ") + QUORVEL_MAC_BUNDLE_IDENTIFIER));
  EXPECT_THAT(readme,
              HasSubstr(std::string("subsystem == \"") + QUORVEL_MAC_BUNDLE_IDENTIFIER + "\""));
  EXPECT_THAT(readme, HasSubstr(std::string("Contents/MacOS/") + QUORVEL_MAC_EXECUTABLE_NAME));
}

}  // namespace
}  // namespace quorvel
