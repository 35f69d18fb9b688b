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

// The recorded launcher, when still valid; one that is no longer is forgotten, and an absent one
// costs no change of the settings at all.
TEST(RecordedLauncherTest, ForgetsOnlyALauncherThatWasRecordedAndIsNoLongerValid) {
  struct Case {
    const char* name;
    std::optional<std::string> recorded;
    std::optional<std::string> expected;
    std::vector<std::string> changes;
  } cases[] = {
      {"none recorded", std::nullopt, std::nullopt, {}},
      {"a valid one", "/valid/quorvel", "/valid/quorvel", {}},
      {"one no longer valid", "/gone/quorvel", std::nullopt, {"remove launcher"}},
  };
  for (const Case& c : cases) {
    testing::InMemorySettingsStore settings;
    if (c.recorded) {
      ASSERT_TRUE(settings.setString(kLauncherSettingsKey, *c.recorded));
    }
    const std::vector<std::string> before = settings.changes();
    PrefixRefresh refresh;
    EXPECT_EQ(recordedLauncher(refresh, settings), c.expected) << c.name;
    std::vector<std::string> changes = settings.changes();
    changes.erase(changes.begin(), changes.begin() + static_cast<std::ptrdiff_t>(before.size()));
    EXPECT_EQ(changes, c.changes) << c.name;
  }
}

}  // namespace
}  // namespace quorvel
