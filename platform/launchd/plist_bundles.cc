#include "platform/launchd/plist_bundles.h"

#include <plist/plist.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string_view>

#include "base/paths.h"
#include "platform/posix/property_list.h"

namespace quorvel {

namespace {

// The dictionary's string value under `key`; none when absent or of another type.
std::optional<std::string> stringEntry(plist_t dictionary, const char* key) {
  plist_t node = plist_dict_get_item(dictionary, key);
  if (node == nullptr || plist_get_node_type(node) != PLIST_STRING) return std::nullopt;
  std::uint64_t length = 0;
  const char* text = plist_get_string_ptr(node, &length);
  if (text == nullptr) return std::nullopt;
  return std::string(text, length);
}

bool namesFileInFolder(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

}  // namespace

std::optional<BundleInfo> parseBundleInfo(std::string_view infoPlist,
                                          const std::string& directory) {
  const PlistPtr root = parseDictionary(infoPlist);
  if (!root) return std::nullopt;

  BundleInfo info;
  info.identifier = stringEntry(root.get(), "CFBundleIdentifier");
  const std::optional<std::string> executable = stringEntry(root.get(), "CFBundleExecutable");
  if (executable && namesFileInFolder(*executable)) {
    info.executablePath =
        appendingPathComponent(appendingPathComponent(directory, "Contents/MacOS"), *executable);
  }
  return info;
}

std::optional<BundleInfo> PlistBundles::open(const std::string& directory) {
  const ErrorOr<std::string> bytes =
      files_.readFile(appendingPathComponent(directory, "Contents/Info.plist"), kMaxInfoPlistBytes);
  if (!bytes.ok()) return std::nullopt;
  return parseBundleInfo(bytes.value(), directory);
}

}  // namespace quorvel
