#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace quorvel::testing {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/quorvel-test-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp failed for " << pattern;
  }
  // The resolved path, so that paths the code under test resolves compare equal where the
  // temporary folder lies behind a link (/tmp and /var are links to /private on macOS).
  char* resolved = realpath(pattern.c_str(), nullptr);
  path_ = resolved != nullptr ? resolved : pattern;
  std::free(resolved);
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Make everything writable again so that read-only folders made by a test can be removed.
  for (auto it = std::filesystem::recursive_directory_iterator(
           path_, std::filesystem::directory_options::skip_permission_denied, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
    }
  }
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::file(std::string_view relative) const {
  return path_ + "/" + std::string(relative);
}

std::string readFileOrDie(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "cannot read " << path;
    return {};
  }
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void writeFileOrDie(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) ADD_FAILURE() << "cannot write " << path;
}

void rewriteInPlaceOrDie(const std::string& path, std::string_view bytes, int secondsLater) {
  std::error_code error;
  const auto modified = std::filesystem::last_write_time(path, error);
  if (error) {
    ADD_FAILURE() << "cannot look at " << path << ": " << error.message();
    return;
  }
  writeFileOrDie(path, bytes);
  std::filesystem::last_write_time(path, modified + std::chrono::seconds(secondsLater), error);
  if (error) ADD_FAILURE() << "cannot set the time of " << path << ": " << error.message();
}

void makeDirsOrDie(const std::string& path) {
  std::error_code error;
  std::filesystem::create_directories(path, error);
  if (error) ADD_FAILURE() << "cannot create " << path << ": " << error.message();
}

std::set<std::string> entriesOf(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

std::vector<std::string> entriesStartingWith(const std::string& folder, std::string_view start) {
  std::vector<std::string> found;
  for (const std::string& name : entriesOf(folder)) {
    if (name.starts_with(start)) found.push_back(folder + "/" + name);
  }
  return found;
}

void expectPlantedLinkIsNotFollowed(const std::string& planted,
                                    const std::function<void(const std::string& folder)>& write) {
  TempDir dir;
  const std::string folder = dir.file("folder");
  makeDirsOrDie(folder);
  const std::string victim = dir.file("victim");
  writeFileOrDie(victim, "precious");
  ASSERT_EQ(chmod(victim.c_str(), 0644), 0);
  ASSERT_EQ(symlink(victim.c_str(), (folder + "/" + planted).c_str()), 0);

  write(folder);

  EXPECT_EQ(readFileOrDie(victim), "precious") << planted;
  struct stat info {};
  ASSERT_EQ(stat(victim.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0644u) << planted;
}

}  // namespace quorvel::testing
