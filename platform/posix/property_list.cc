#include "platform/posix/property_list.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

namespace quorvel {

namespace {

constexpr std::string_view kBinaryMagic = "bplist00";
constexpr std::size_t kTrailerSize = 32;

// XML: counts open <array> and <dict> tags against their closing tags. Comments, CDATA sections,
// processing instructions and the doctype are skipped; anything else is text or another tag.
bool xmlNestsAtMost(std::string_view text, std::size_t maxNesting) {
  std::size_t depth = 0;
  std::size_t i = 0;
  auto skipPast = [&](std::string_view end) {
    const std::size_t found = text.find(end, i);
    i = found == std::string_view::npos ? text.size() : found + end.size();
  };
  while ((i = text.find('<', i)) != std::string_view::npos) {
    const std::string_view rest = text.substr(i);
    if (rest.starts_with("<!--")) {
      skipPast("-->");
    } else if (rest.starts_with("<![CDATA[")) {
      skipPast("]]>");
    } else if (rest.starts_with("<?")) {
      skipPast("?>");
    } else if (rest.starts_with("<!")) {
      skipPast(">");
    } else if (rest.starts_with("</array") || rest.starts_with("</dict")) {
      if (depth > 0) --depth;
      skipPast(">");
    } else if (rest.starts_with("<array") || rest.starts_with("<dict")) {
      const std::size_t close = text.find('>', i);
      const bool selfClosing = close != std::string_view::npos && text[close - 1] == '/';
      if (!selfClosing && ++depth > maxNesting) return false;
      skipPast(">");
    } else {
      ++i;
    }
  }
  return true;
}

// A big-endian unsigned integer of `size` bytes at `at`, when it lies inside `bytes`.
std::optional<std::uint64_t> bigEndian(std::string_view bytes, std::uint64_t at, std::size_t size) {
  if (size == 0 || size > 8 || at > bytes.size() || bytes.size() - at < size) return std::nullopt;
  std::uint64_t value = 0;
  for (std::size_t k = 0; k < size; ++k) {
    value = (value << 8) | static_cast<unsigned char>(bytes[at + k]);
  }
  return value;
}

// Binary: walks the object graph from the top object with an explicit stack. Only containers
// (arrays 0xA, sets 0xC, dictionaries 0xD) have children; each holds `count` object references,
// dictionaries twice as many (keys, then values).
bool binaryNestsAtMost(std::string_view bytes, std::size_t maxNesting) {
  if (bytes.size() < kBinaryMagic.size() + kTrailerSize) return false;
  const std::uint64_t trailer = bytes.size() - kTrailerSize;
  const std::size_t offsetSize = static_cast<unsigned char>(bytes[trailer + 6]);
  const std::size_t refSize = static_cast<unsigned char>(bytes[trailer + 7]);
  const std::optional<std::uint64_t> objects = bigEndian(bytes, trailer + 8, 8);
  const std::optional<std::uint64_t> top = bigEndian(bytes, trailer + 16, 8);
  const std::optional<std::uint64_t> table = bigEndian(bytes, trailer + 24, 8);
  if (!objects || !top || !table || *top >= *objects) return false;
  if (offsetSize == 0 || offsetSize > 8 || refSize == 0 || refSize > 8) return false;
  if (*table > trailer || (trailer - *table) / offsetSize < *objects) return false;

  auto objectAt = [&](std::uint64_t index) -> std::optional<std::uint64_t> {
    return bigEndian(bytes, *table + index * offsetSize, offsetSize);
  };
  std::vector<std::pair<std::uint64_t, std::size_t>> stack = {{*top, 0}};
  std::vector<bool> seen(static_cast<std::size_t>(*objects), false);
  while (!stack.empty()) {
    const auto [index, depth] = stack.back();
    stack.pop_back();
    const std::optional<std::uint64_t> at = objectAt(index);
    if (!at || *at >= trailer) return false;
    const unsigned char marker = static_cast<unsigned char>(bytes[*at]);
    const unsigned type = marker >> 4;
    if (type != 0xA && type != 0xC && type != 0xD) continue;
    if (depth + 1 > maxNesting) return false;
    // A tree reaches each container once; a second visit means a shared or cyclic one, which
    // could make the walk, and libplist, take time beyond any bound.
    if (seen[static_cast<std::size_t>(index)]) return false;
    seen[static_cast<std::size_t>(index)] = true;
    std::uint64_t count = marker & 0x0F;
    std::uint64_t refs = *at + 1;
    if (count == 0x0F) {
      // The count follows as an integer object: 0x1n and 2^n bytes.
      const std::optional<std::uint64_t> intMarker = bigEndian(bytes, refs, 1);
      if (!intMarker || (*intMarker >> 4) != 0x1 || (*intMarker & 0x0F) > 3) return false;
      const std::size_t intSize = std::size_t{1} << (*intMarker & 0x0F);
      const std::optional<std::uint64_t> value = bigEndian(bytes, refs + 1, intSize);
      if (!value) return false;
      count = *value;
      refs += 1 + intSize;
    }
    const std::uint64_t children = type == 0xD ? count * 2 : count;
    if (count > trailer || refs > trailer || (trailer - refs) / refSize < children) return false;
    for (std::uint64_t k = 0; k < children; ++k) {
      const std::optional<std::uint64_t> child = bigEndian(bytes, refs + k * refSize, refSize);
      if (!child || *child >= *objects) return false;
      stack.emplace_back(*child, depth + 1);
    }
  }
  return true;
}

}  // namespace

bool nestsAtMost(std::string_view bytes, std::size_t maxNesting) {
  if (bytes.starts_with(kBinaryMagic)) return binaryNestsAtMost(bytes, maxNesting);
  return xmlNestsAtMost(bytes, maxNesting);
}

PlistPtr parseDictionary(std::string_view bytes) {
  if (bytes.empty() || bytes.size() > std::numeric_limits<std::uint32_t>::max()) return nullptr;
  if (!nestsAtMost(bytes, kMaxPropertyListNesting)) return nullptr;
  plist_t root = nullptr;
  plist_from_memory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &root);
  PlistPtr owned(root);
  if (root == nullptr || plist_get_node_type(root) != PLIST_DICT) return nullptr;
  return owned;
}

}  // namespace quorvel
