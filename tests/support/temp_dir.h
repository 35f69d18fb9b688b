// A temporary folder for one test, removed with everything in it at the end of the test.
#ifndef QUORVEL_TESTS_SUPPORT_TEMP_DIR_H_
#define QUORVEL_TESTS_SUPPORT_TEMP_DIR_H_

#include <set>
#include <string>
#include <string_view>

namespace quorvel::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + relative.
  std::string file(std::string_view relative) const;

 private:
  std::string path_;
};

// Whole-file helpers for tests; they fail the current test on error.
std::string readFileOrDie(const std::string& path);
void writeFileOrDie(const std::string& path, std::string_view bytes);
// Creates the folder and its parents.
void makeDirsOrDie(const std::string& path);
// The names in a folder.
std::set<std::string> entriesOf(const std::string& folder);

}  // namespace quorvel::testing

#endif  // QUORVEL_TESTS_SUPPORT_TEMP_DIR_H_
