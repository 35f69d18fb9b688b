#include "platform/posix/settings_store_posix.h"

#include <plist/plist.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "platform/posix/corrupt_file.h"

namespace quorvel {

namespace {

constexpr std::string_view kFolderName = "quorvel-notifications";
constexpr std::string_view kFileName = "defaults.plist";

struct PlistDeleter {
  void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using Plist = std::unique_ptr<void, PlistDeleter>;

struct XmlDeleter {
  void operator()(char* xml) const { plist_to_xml_free(xml); }
};

enum class FileState { kMissing, kParsed, kCorrupt, kUnreadable };

struct LoadedFile {
  FileState state = FileState::kMissing;
  Plist dictionary;  // kParsed only
};

Plist parseDictionary(std::string_view bytes) {
  if (bytes.empty() || bytes.size() > std::numeric_limits<std::uint32_t>::max()) return nullptr;
  plist_t root = nullptr;
  plist_from_memory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &root);
  Plist owned(root);
  if (root == nullptr || plist_get_node_type(root) != PLIST_DICT) return nullptr;
  return owned;
}

LoadedFile loadFile(FileSystem& files, const std::string& path) {
  ErrorOr<std::string> content = files.readFile(path);
  if (!content) {
    return {content.error().notFound() ? FileState::kMissing : FileState::kUnreadable, {}};
  }
  // An empty file holds nothing that could be lost.
  if (content.value().empty()) return {FileState::kMissing, {}};
  Plist dictionary = parseDictionary(content.value());
  if (!dictionary) return {FileState::kCorrupt, {}};
  return {FileState::kParsed, std::move(dictionary)};
}

// The value of `key` when it has the node type `type`.
std::optional<std::string> readValue(plist_t dictionary, const std::string& key, plist_type type) {
  plist_t node = plist_dict_get_item(dictionary, key.c_str());
  if (node == nullptr || plist_get_node_type(node) != type) return std::nullopt;
  std::uint64_t length = 0;
  const char* bytes = type == PLIST_STRING ? plist_get_string_ptr(node, &length)
                                           : plist_get_data_ptr(node, &length);
  if (bytes == nullptr) return std::string();
  return std::string(bytes, static_cast<std::size_t>(length));
}

plist_type nodeType(bool isString) { return isString ? PLIST_STRING : PLIST_DATA; }

// Stores `value` under `key` in the dictionary, or removes the key when `value` is none. Returns
// whether the dictionary changed.
bool applyChange(plist_t dictionary, const std::string& key, std::optional<std::string_view> value,
                 bool isString) {
  if (value) {
    plist_dict_set_item(dictionary, key.c_str(),
                        isString ? plist_new_string(std::string(*value).c_str())
                                 : plist_new_data(value->data(), value->size()));
    return true;
  }
  if (plist_dict_get_item(dictionary, key.c_str()) == nullptr) return false;
  plist_dict_remove_item(dictionary, key.c_str());
  return true;
}

// The file's bytes for the dictionary; none when the value just stored under `key` would not read
// back unchanged (a string with a NUL byte), so that it is refused rather than stored altered.
std::optional<std::string> serialize(plist_t dictionary, const std::string& key,
                                     std::optional<std::string_view> value, bool isString) {
  char* xml = nullptr;
  std::uint32_t length = 0;
  plist_to_xml(dictionary, &xml, &length);
  std::unique_ptr<char, XmlDeleter> xmlGuard(xml);
  if (xml == nullptr) return std::nullopt;
  std::string bytes(xml, length);
  if (value) {
    Plist reread = parseDictionary(bytes);
    if (!reread || readValue(reread.get(), key, nodeType(isString)) != std::string(*value)) {
      return std::nullopt;
    }
  }
  return bytes;
}

}  // namespace

std::optional<SettingsFileValues> parseSettingsFile(std::string_view bytes,
                                                    const std::vector<std::string>& keys) {
  // Only looked up, never iterated: libplist aborts when iterating over a key with a NUL byte.
  Plist dictionary = parseDictionary(bytes);
  if (!dictionary) return std::nullopt;
  SettingsFileValues values;
  for (const std::string& key : keys) {
    if (auto text = readValue(dictionary.get(), key, PLIST_STRING)) {
      values.strings.insert_or_assign(key, *std::move(text));
    } else if (auto blob = readValue(dictionary.get(), key, PLIST_DATA)) {
      values.data.insert_or_assign(key, *std::move(blob));
    }
  }
  return values;
}

PosixSettingsStore::PosixSettingsStore(std::string folder, FileSystem& files, Clock& clock)
    : folder_(std::move(folder)), files_(files), clock_(clock) {
  path_ = folder_ + "/" + std::string(kFileName);
  lockPath_ = path_ + ".lock";
}

std::string PosixSettingsStore::defaultFolder(FileSystem& files) {
  const char* configHome = std::getenv("XDG_CONFIG_HOME");
  std::string base = configHome != nullptr && configHome[0] == '/'
                         ? std::string(configHome)
                         : files.homeDirectory() + "/.config";
  return base + "/" + std::string(kFolderName);
}

std::optional<std::string> PosixSettingsStore::stringForKey(std::string_view key) {
  return valueForKey(key, ValueKind::kString);
}

std::optional<std::string> PosixSettingsStore::dataForKey(std::string_view key) {
  return valueForKey(key, ValueKind::kData);
}

void PosixSettingsStore::setString(std::string_view key, std::string_view value) {
  change(key, value, ValueKind::kString);
}

void PosixSettingsStore::setData(std::string_view key, std::string_view bytes) {
  change(key, bytes, ValueKind::kData);
}

void PosixSettingsStore::removeObject(std::string_view key) {
  change(key, std::nullopt, ValueKind::kData);
}

std::optional<std::string> PosixSettingsStore::valueForKey(std::string_view key, ValueKind kind) {
  ErrorOr<std::string> content = files_.readFile(path_);
  if (!content) return std::nullopt;
  std::optional<SettingsFileValues> values = parseSettingsFile(content.value(), {std::string(key)});
  if (!values) return std::nullopt;
  const auto& map = kind == ValueKind::kString ? values->strings : values->data;
  auto found = map.find(key);
  if (found == map.end()) return std::nullopt;
  return found->second;
}

void PosixSettingsStore::change(std::string_view key, std::optional<std::string_view> value,
                                ValueKind kind) {
  std::lock_guard guard(changeMutex_);
  if (!files_.createDirectories(folder_)) return;
  ErrorOr<std::unique_ptr<FileLock>> lock = files_.lockFile(lockPath_, /*wait=*/true);
  if (!lock) return;

  LoadedFile loaded = loadFile(files_, path_);
  if (loaded.state == FileState::kUnreadable) return;
  if (loaded.state == FileState::kCorrupt) {
    // Set aside before anything replaces it; when that fails, nothing is written.
    if (!setCorruptFileAside(files_, clock_, path_)) return;
  }
  if (!loaded.dictionary) loaded.dictionary = Plist(plist_new_dict());

  const std::string keyText(key);
  const bool isString = kind == ValueKind::kString;
  if (!applyChange(loaded.dictionary.get(), keyText, value, isString) &&
      loaded.state != FileState::kCorrupt) {
    return;  // nothing changed
  }
  std::optional<std::string> bytes = serialize(loaded.dictionary.get(), keyText, value, isString);
  if (!bytes) return;
  (void)files_.writeFileAtomically(path_, *bytes, WriteDurability::kDurable);
}

}  // namespace quorvel
