// Setting aside a file that does not hold what it should, so that nothing in it is lost and its
// owner can start afresh.
#ifndef QUORVEL_PLATFORM_POSIX_CORRUPT_FILE_H_
#define QUORVEL_PLATFORM_POSIX_CORRUPT_FILE_H_

#include <string>

#include "base/error.h"
#include "platform/host_services.h"

namespace quorvel {

// Renames whatever is at `path` to "<path>.corrupt-<unix-seconds>" (seconds from `clock`), with
// "-1", "-2", ... added while that name is taken, and never replaces anything. An error when it
// cannot be moved; the file is then where it was. Either way a line goes to `logger` (when given)
// naming the file, where it went and `why` it was set aside.
Status setCorruptFileAside(FileSystem& files, Clock& clock, Logger* logger, const std::string& path,
                           std::string_view why);

}  // namespace quorvel

#endif  // QUORVEL_PLATFORM_POSIX_CORRUPT_FILE_H_
