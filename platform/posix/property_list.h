// Reading property lists (XML or binary) with libplist, bounded so that no file can exhaust the
// stack: libplist parses, writes and frees nested values by recursion.
#ifndef QUORVEL_PLATFORM_POSIX_PROPERTY_LIST_H_
#define QUORVEL_PLATFORM_POSIX_PROPERTY_LIST_H_

#include <plist/plist.h>

#include <cstddef>
#include <memory>
#include <string_view>

namespace quorvel {

struct PlistDeleter {
  void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

// Most arrays and dictionaries in one another that a property list of ours may hold. The agent's
// own files and real Info.plists hold a handful.
inline constexpr std::size_t kMaxPropertyListNesting = 128;

// Whether the arrays, dictionaries and sets of the property list in `bytes` (XML, or binary
// "bplist00") nest at most `maxNesting` deep, found without recursion. A binary property list
// whose object table cannot be walked, or that reaches one container twice, counts as too deep.
bool nestsAtMost(std::string_view bytes, std::size_t maxNesting);

// The root dictionary of the property list in `bytes`; none when it does not parse as one, which
// includes empty bytes and lists that nest deeper than kMaxPropertyListNesting.
PlistPtr parseDictionary(std::string_view bytes);

}  // namespace quorvel

#endif  // QUORVEL_PLATFORM_POSIX_PROPERTY_LIST_H_
