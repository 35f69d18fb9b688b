// Replays the fuzz targets' starting corpora and every input that a fuzz target once failed on
// through the same property checks, in every build (the sanitizer builds add their own checks).
#include "fuzz/input_properties.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/temp_dir.h"

namespace quorvel {
namespace {

struct FuzzTarget {
  const char* name;  // folder name under fuzz/corpus and fuzz/regressions
  std::function<std::optional<std::string>(std::string_view)> check;
};

const FuzzTarget kTargets[] = {
    {"reminders", fuzz::checkReminderInput},
    {"center_state", fuzz::checkCenterStateInput},
    {"settings_file", fuzz::checkSettingsFileInput},
    {"bundle_info", fuzz::checkBundleInfoInput},
};

// Every regular file in `folder`; none when it does not exist.
std::vector<std::string> filesIn(const std::string& folder) {
  std::vector<std::string> files;
  if (!std::filesystem::is_directory(folder)) return files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.is_regular_file()) files.push_back(entry.path().string());
  }
  return files;
}

class FuzzRegressionsTest : public ::testing::TestWithParam<FuzzTarget> {};

TEST_P(FuzzRegressionsTest, StartingAndKeptInputsKeepEveryProperty) {
  const std::string fuzzDir = std::string(QUORVEL_SOURCE_DIR) + "/fuzz";
  std::vector<std::string> files = filesIn(fuzzDir + "/corpus/" + GetParam().name);
  // The starting inputs are never empty, so a wrong folder cannot make this test pass by reading
  // nothing.
  ASSERT_FALSE(files.empty()) << "no starting inputs for " << GetParam().name;
  for (std::string& file : filesIn(fuzzDir + "/regressions/" + GetParam().name)) {
    files.push_back(std::move(file));
  }
  for (const std::string& file : files) {
    const std::optional<std::string> violation = GetParam().check(testing::readFileOrDie(file));
    EXPECT_EQ(violation, std::nullopt) << file;
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzRegressionsTest, ::testing::ValuesIn(kTargets),
                         [](const auto& target) { return std::string(target.param.name); });

}  // namespace
}  // namespace quorvel
