// The macOS bundle's Info.plist as the build renders it (platform/mac/Info.plist.in with
// platform/mac/bundle_identity.cmake), read with libplist: run on every platform, so that a key
// the system needs, a value of the wrong type or an identity that disagrees with the code's is
// found without a Mac.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <plist/plist.h>

#include <cstdint>
#include <cstdlib>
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
// application without a Dock icon, and the permission prompt names "Quorvel Notifications".
TEST(InfoPlistTest, TheBundleCarriesItsIdentityAndItsDeploymentTarget) {
  PlistPtr root = readInfoPlist();
  ASSERT_NE(root, nullptr) << "Info.plist is not a property list";
  ASSERT_EQ(plist_get_node_type(root.get()), PLIST_DICT);

  const std::map<std::string, std::string> expected = {
      {"CFBundleDevelopmentRegion", "string:en"},
      {"CFBundleDisplayName", "string:Quorvel Notifications"},
      {"CFBundleExecutable", std::string("string:") + QUORVEL_MAC_EXECUTABLE_NAME},
      {"CFBundleIdentifier", std::string("string:") + QUORVEL_MAC_BUNDLE_IDENTIFIER},
      {"CFBundleInfoDictionaryVersion", "string:6.0"},
      {"CFBundleName", "string:Quorvel Notifications"},
      {"CFBundlePackageType", "string:APPL"},
      {"CFBundleShortVersionString", "string:" + std::string(kVersion)},
      {"CFBundleVersion", "string:" + std::string(kVersion)},
      {"LSMinimumSystemVersion", std::string("string:") + QUORVEL_MAC_DEPLOYMENT_TARGET},
      {"LSUIElement", "true"},
      {"NSPrincipalClass", "string:NSApplication"},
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
