// The example reminder files that the schema check also reads: the decoder must agree with the
// schema on every one of them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "model/reminder.h"
#include "tests/support/temp_dir.h"

namespace quorvel {
namespace {

// Collects the .json files directly inside a folder, without recursing and in the order the
// directory yields them.
std::vector<std::string> jsonFiles(const std::string& folder) {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() == ".json") files.push_back(entry.path().string());
  }
  return files;
}

// Every valid example, plus the top-level example file, must decode to a non-empty list.
TEST(ReminderFilesTest, ValidExamplesDecode) {
  std::vector<std::string> files =
      jsonFiles(std::string(QUORVEL_TEST_DATA_DIR) + "/reminders/valid");
  files.push_back(std::string(QUORVEL_SOURCE_DIR) + "/examples/reminders.json");
  // At least two files means the valid folder contributed at least one besides the appended
  // example.
  ASSERT_GE(files.size(), 2u);
  for (const auto& file : files) {
    auto decoded = decodeReminders(testing::readFileOrDie(file));
    EXPECT_TRUE(decoded.ok()) << file << ": " << decoded.error().description;
    if (decoded.ok()) {
      EXPECT_FALSE(decoded.value().empty()) << file;
    }
  }
}

TEST(ReminderFilesTest, InvalidExamplesFailWithADescription) {
  const auto files = jsonFiles(std::string(QUORVEL_TEST_DATA_DIR) + "/reminders/invalid");
  // Requiring five or more files stops an empty or misplaced folder from passing silently.
  ASSERT_GE(files.size(), 5u);
  for (const auto& file : files) {
    auto decoded = decodeReminders(testing::readFileOrDie(file));
    ASSERT_FALSE(decoded.ok()) << file;
    EXPECT_FALSE(decoded.error().description.empty()) << file;
    // Each invalid file must fail with a description that is non-empty and fits on one line.
    EXPECT_EQ(decoded.error().description.find('\n'), std::string::npos) << file;
  }
}

}  // namespace
}  // namespace quorvel
