#include "platform/posix/posix_error.h"

#include <cerrno>
#include <string>
#include <system_error>

namespace quorvel {

Error posixError(std::string_view action, std::string_view subject, int errorNumber) {
  std::string description(action);
  description += ' ';
  description += subject;
  description += ": ";
  // The generic category's message is the thread-safe form of strerror.
  description += std::generic_category().message(errorNumber);
  return Error{kPosixErrorDomain, errorNumber, std::move(description),
               errorNumber == ENOENT ? ErrorKind::kNotFound : ErrorKind::kFailed};
}

}  // namespace quorvel
