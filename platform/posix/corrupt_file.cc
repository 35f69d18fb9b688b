#include "platform/posix/corrupt_file.h"

#include <cerrno>

#include "base/time.h"

namespace quorvel {

ErrorOr<std::string> setCorruptFileAside(FileSystem& files, Clock& clock, const std::string& path) {
  constexpr int kTries = 1000;
  const std::string base =
      path + ".corrupt-" + std::to_string(millisecondsSinceEpoch(clock.secondsSinceEpoch()) / 1000);
  Status moved;
  for (int suffix = 0; suffix < kTries; ++suffix) {
    std::string aside = suffix == 0 ? base : base + "-" + std::to_string(suffix);
    moved = files.moveItem(path, aside);
    if (moved) return aside;
    // Another name only when this one is taken; any other failure is final.
    if (moved.error().code != EEXIST) break;
  }
  return moved.error();
}

}  // namespace quorvel
