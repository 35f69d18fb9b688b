// Which parts of a log line the unified log shows to everyone and which it keeps private. Plain
// C++: built and tested on every platform, used by the macOS logger.
#ifndef QUORVEL_PLATFORM_MAC_LOG_PRIVACY_H_
#define QUORVEL_PLATFORM_MAC_LOG_PRIVACY_H_

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace quorvel {

// How many private parts a line keeps apart; the os_log format has a fixed number of arguments.
inline constexpr std::size_t kPrivateLogParts = 4;

// A line as alternating parts: shown[0], withheld[0], shown[1], withheld[1], ..., shown[4].
// Joined in that order they give the line back.
struct LogLineParts {
  std::array<std::string, kPrivateLogParts + 1> shown;
  std::array<std::string, kPrivateLogParts> withheld;
};

// Splits a log line so that paths and links are private and the rest (operations, results,
// counts, identifiers, reasons) is public. A private part begins with a word (at the start of the
// line, or after a space, "(", "=" or a quote) that begins with "/" or "~/" (a path: the home
// folder's name is the user's) or with a URL scheme and "://" (a deep link: it carries the
// business's record numbers); it runs to the next ": " (where the project's messages put the
// reason after a path) or to the end of the line, so that a path with spaces in it stays whole.
// From the last private part on, the rest of a line with more of them is private.
LogLineParts splitForPrivacy(std::string_view line);

}  // namespace quorvel

#endif  // QUORVEL_PLATFORM_MAC_LOG_PRIVACY_H_
