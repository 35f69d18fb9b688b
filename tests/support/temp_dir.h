// A temporary folder for one test, removed with everything in it at the end of the test.
#ifndef QUORVEL_TESTS_SUPPORT_TEMP_DIR_H_
#define QUORVEL_TESTS_SUPPORT_TEMP_DIR_H_

#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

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
// Writes the file over in place (the same inode, as an editor that keeps the file does) and gives
// it the modification time it had plus `secondsLater`, so that it tells only by its time (0: by
// its size alone) from what it was.
void rewriteInPlaceOrDie(const std::string& path, std::string_view bytes, int secondsLater);
// Creates the folder and its parents.
void makeDirsOrDie(const std::string& path);
// The names in a folder.
std::set<std::string> entriesOf(const std::string& folder);
// The paths in a folder whose names begin with `start`.
std::vector<std::string> entriesStartingWith(const std::string& folder, std::string_view start);

// Plants a symbolic link named `planted` in a new folder, pointing at a file outside it, runs
// `write` on the folder, and checks that the file the link points at kept its bytes and mode.
void expectPlantedLinkIsNotFollowed(const std::string& planted,
                                    const std::function<void(const std::string& folder)>& write);

}  // namespace quorvel::testing

#endif  // QUORVEL_TESTS_SUPPORT_TEMP_DIR_H_
