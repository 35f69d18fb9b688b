// Self-test of scripts/check-macos.sh: floating-point std::to_chars, which Apple's libc++ offers
// only from macOS 13.3, after the deployment target.
// expect: 'to_chars' is unavailable
#include <charconv>
#include <cstddef>

std::size_t written(char* buffer, std::size_t size, double value) {
  return static_cast<std::size_t>(std::to_chars(buffer, buffer + size, value).ptr - buffer);
}
