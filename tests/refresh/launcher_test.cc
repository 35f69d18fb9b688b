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

// Takes a path for the host's executable when it begins with "/valid/", cannot check one that
// begins with "/unreadable/", and counts the uninstalls.
class PrefixRefresh final : public BackgroundRefresh {
 public:
  ErrorOr<std::string> validLauncher(const std::string& path) override {
    if (path.starts_with("/unreadable/")) return launcherCheckFailure("cannot read the entry");
    if (!path.starts_with("/valid/")) return launcherRejection("not the host");
    return path;
  }
  void install() override {}
  void uninstall() override { ++uninstalls; }
  RefreshJobInspection inspect(const std::optional<std::string>&) override { return {}; }
  int uninstalls = 0;
};

// The recorded launcher, when still valid; when it was checked and is not, the key is removed,
// whatever it held: a launcher no longer valid, a value of another type, or nothing, and install
// uninstalls the job. A launcher that could not be checked keeps the key and the job.
TEST(RecordedLauncherTest, KeepsAValidOrUncheckedLauncherAndRemovesTheKeyOtherwise) {
  struct Case {
    const char* name;
    std::optional<std::string> recorded;       // a string under the key
    std::optional<std::string> recordedBytes;  // a byte blob under the key
    std::optional<std::string> expected;
    bool keyAfter;
    bool uninstalled;  // by launcherToInstall
    std::vector<std::string> log;
  } cases[] = {
      {"none recorded", std::nullopt, std::nullopt, std::nullopt, false, true, {}},
      {"bytes, not a string", std::nullopt, "/valid/quorvel", std::nullopt, false, true, {}},
      {"a valid one", "/valid/quorvel", std::nullopt, "/valid/quorvel", true, false, {}},
      {"one no longer valid", "/gone/quorvel", std::nullopt, std::nullopt, false, true, {}},
      {"one that cannot be checked",
       "/unreadable/quorvel",
       std::nullopt,
       std::nullopt,
       true,
       false,
       {"background refresh left as it is: the recorded launcher is checked again by the next "
        "run"}},
  };
  for (const Case& c : cases) {
    for (const bool installing : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (installing ? ", launcherToInstall" : ""));
      testing::InMemorySettingsStore settings;
      if (c.recorded) {
        ASSERT_TRUE(settings.setString(kLauncherSettingsKey, *c.recorded));
      }
      if (c.recordedBytes) {
        ASSERT_TRUE(settings.setData(kLauncherSettingsKey, *c.recordedBytes));
      }
      const std::vector<std::string> before = settings.changes();
      PrefixRefresh refresh;
      testing::RecordingLogger logger;
      std::optional<std::string> launcher;
      if (installing) {
        launcher = launcherToInstall(refresh, settings, logger);
        EXPECT_EQ(refresh.uninstalls, c.uninstalled ? 1 : 0);
        std::vector<std::string> lines;
        for (const auto& line : logger.lines()) lines.push_back(line.message);
        EXPECT_EQ(lines, c.log);
      } else {
        const ErrorOr<std::string> found = recordedLauncher(refresh, settings);
        if (found) launcher = found.value();
        if (!found) {
          EXPECT_EQ(launcherCheckFailed(found.error()), c.keyAfter);
        }
      }
      EXPECT_EQ(launcher, c.expected);
      std::vector<std::string> changes = settings.changes();
      changes.erase(changes.begin(), changes.begin() + static_cast<std::ptrdiff_t>(before.size()));
      EXPECT_EQ(changes, c.keyAfter ? std::vector<std::string>{}
                                    : std::vector<std::string>{"remove launcher"});
      EXPECT_EQ(settings.has(kLauncherSettingsKey), c.keyAfter);
    }
  }
}

}  // namespace
}  // namespace quorvel
