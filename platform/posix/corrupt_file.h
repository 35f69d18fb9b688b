// Setting aside a file that does not hold what it should, so that nothing in it is lost and its
// owner can start afresh.
#ifndef QUORVEL_PLATFORM_POSIX_CORRUPT_FILE_H_
#define QUORVEL_PLATFORM_POSIX_CORRUPT_FILE_H_

#include <string>

#include "base/error.h"
#include "platform/host_services.h"

namespace quorvel {

// Renames whatever is at `path` to "<path>.corrupt-<unix-seconds>" (seconds from `clock`), with
// "-1", "-2", ... added while that name is taken, and never replaces anything. Returns the path it
// now has, or an error when it cannot be moved; the file is then where it was.
ErrorOr<std::string> setCorruptFileAside(FileSystem& files, Clock& clock, const std::string& path);

}  // namespace quorvel

#endif  // QUORVEL_PLATFORM_POSIX_CORRUPT_FILE_H_
