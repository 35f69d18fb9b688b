// Self-test of scripts/check-macos.sh: what the deployment target has passes the portable check,
// integer std::to_chars (macOS 10.15 and later) among it.
#include <charconv>
#include <cstddef>
#include <cstdint>

std::size_t written(char* buffer, std::size_t size, std::int64_t value) {
  return static_cast<std::size_t>(std::to_chars(buffer, buffer + size, value).ptr - buffer);
}
