// What was made of a file's bytes, kept with the version of the file it came from, so that the
// file is read again only once it has changed.
#ifndef QUORVEL_PLATFORM_POSIX_FILE_CACHE_H_
#define QUORVEL_PLATFORM_POSIX_FILE_CACHE_H_

#include <optional>
#include <string>
#include <utility>

#include "base/error.h"
#include "platform/host_services.h"

namespace quorvel {

// Holds one value made of the file at one path. The file's version (FileSystem::fileVersion, a
// stat) decides whether the value still holds: a file replaced or rewritten since, by this
// process or another, is read again. A file system that cannot tell versions apart keeps
// nothing. Not safe for concurrent access: its owner guards it.
//
//   if (const Value* kept = cache.find(files, path)) use(*kept);
//   else use(cache.keep(files, path, make(files.readFile(path, ...))));
template <typename Value>
class FileCache {
 public:
  // The value, when the file at `path` is still the version it was made from; else null. The
  // version seen is noted for keep().
  const Value* find(FileSystem& files, const std::string& path) {
    ErrorOr<FileVersion> now = files.fileVersion(path);
    seen_ = now ? std::optional<FileVersion>(now.value()) : std::nullopt;
    if (value_ && kept_ && kept_ == seen_) return &*value_;
    return nullptr;
  }

  // Keeps `value`, made of bytes read after find() found nothing, and gives it back. It holds for
  // the version that find() saw only when the file is still that version, so that the bytes read
  // in between were that version's; else the next find() finds nothing.
  const Value& keep(FileSystem& files, const std::string& path, Value value) {
    ErrorOr<FileVersion> now = files.fileVersion(path);
    kept_ = now && seen_ && now.value() == *seen_ ? seen_ : std::nullopt;
    value_ = std::move(value);
    return *value_;
  }

  // For a change of one's own to the file: the next find() finds nothing.
  void forget() {
    kept_.reset();
    value_.reset();
  }

 private:
  std::optional<FileVersion> seen_;  // by the last find()
  std::optional<FileVersion> kept_;  // the version `value_` was made from
  std::optional<Value> value_;
};

}  // namespace quorvel

#endif  // QUORVEL_PLATFORM_POSIX_FILE_CACHE_H_
