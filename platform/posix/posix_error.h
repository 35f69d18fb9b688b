// Errors from C library calls, described the way a person reads them.
#ifndef QUORVEL_PLATFORM_POSIX_POSIX_ERROR_H_
#define QUORVEL_PLATFORM_POSIX_POSIX_ERROR_H_

#include <string_view>

#include "base/error.h"

namespace quorvel {

// An Error in kPosixErrorDomain with code `errorNumber` and the description
// "<action> <subject>: <strerror text>", e.g. "cannot read /x/y: No such file or directory";
// ENOENT has the kind ErrorKind::kNotFound.
// Safe from any thread.
Error posixError(std::string_view action, std::string_view subject, int errorNumber);

}  // namespace quorvel

#endif  // QUORVEL_PLATFORM_POSIX_POSIX_ERROR_H_
