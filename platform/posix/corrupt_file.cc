#include "platform/posix/corrupt_file.h"

#include <cerrno>

#include "base/time.h"

namespace quorvel {

namespace {

Status moveAside(FileSystem& files, Clock& clock, const std::string& path, std::string& movedTo) {
  constexpr int kTries = 1000;
  const std::string base =
      path + ".corrupt-" + std::to_string(millisecondsSinceEpoch(clock.secondsSinceEpoch()) / 1000);
  Status moved;
  for (int suffix = 0; suffix < kTries; ++suffix) {
    movedTo = suffix == 0 ? base : base + "-" + std::to_string(suffix);
    moved = files.moveItem(path, movedTo);
    // Another name only when this one is taken; any other failure is final.
    if (moved || moved.error().code != EEXIST) return moved;
  }
  return moved;
}

}  // namespace

Status setCorruptFileAside(FileSystem& files, Clock& clock, Logger* logger, const std::string& path,
                           std::string_view why) {
  std::string movedTo;
  Status moved = moveAside(files, clock, path, movedTo);
  if (logger != nullptr) {
    if (moved) {
      logger->log(LogLevel::kError, "set aside the corrupt file " + path + " as " + movedTo +
                                        " and started afresh: " + std::string(why));
    } else {
      logger->log(LogLevel::kError, "cannot set aside the corrupt file " + path + " (" +
                                        std::string(why) + "): " + moved.error().description);
    }
  }
  return moved;
}

}  // namespace quorvel
