#include "refresh/launcher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/background_refresh.h"
#include "tests/support/fakes.h"

namespace quorvel {
namespace {

// Takes a path for the host's executable when it begins with "/valid/".
class PrefixRefresh final : public BackgroundRefresh {
 public:
  std::optional<std::string> validLauncher(const std::string& path) override {
    if (path.rfind("/valid/", 0) != 0) return std::nullopt;
    return path;
  }
  void install() override {}
  void uninstall() override {}
};

// The recorded launcher, when still valid; otherwise the key is removed, whatever it held: a
// launcher no longer valid, a value of another type, or nothing.
TEST(RecordedLauncherTest, KeepsAValidLauncherAndRemovesTheKeyOtherwise) {
  struct Case {
    const char* name;
    std::optional<std::string> recorded;       // a string under the key
    std::optional<std::string> recordedBytes;  // a byte blob under the key
    std::optional<std::string> expected;
    std::vector<std::string> changes;
  } cases[] = {
      {"none recorded", std::nullopt, std::nullopt, std::nullopt, {"remove launcher"}},
      {"bytes, not a string", std::nullopt, "/valid/quorvel", std::nullopt, {"remove launcher"}},
      {"a valid one", "/valid/quorvel", std::nullopt, "/valid/quorvel", {}},
      {"one no longer valid", "/gone/quorvel", std::nullopt, std::nullopt, {"remove launcher"}},
  };
  for (const Case& c : cases) {
    testing::InMemorySettingsStore settings;
    if (c.recorded) {
      ASSERT_TRUE(settings.setString(kLauncherSettingsKey, *c.recorded));
    }
    if (c.recordedBytes) {
      ASSERT_TRUE(settings.setData(kLauncherSettingsKey, *c.recordedBytes));
    }
    const std::vector<std::string> before = settings.changes();
    PrefixRefresh refresh;
    EXPECT_EQ(recordedLauncher(refresh, settings), c.expected) << c.name;
    std::vector<std::string> changes = settings.changes();
    changes.erase(changes.begin(), changes.begin() + static_cast<std::ptrdiff_t>(before.size()));
    EXPECT_EQ(changes, c.changes) << c.name;
    EXPECT_EQ(settings.has(kLauncherSettingsKey), c.expected.has_value()) << c.name;
  }
}

}  // namespace
}  // namespace quorvel
