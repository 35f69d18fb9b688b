#include "platform/posix/settings_store_posix.h"

#include <plist/plist.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "base/xml_text.h"
#include "platform/posix/corrupt_file.h"
#include "platform/posix/property_list.h"

namespace quorvel {

namespace {

constexpr std::string_view kFileName = "defaults.plist";

struct XmlDeleter {
  void operator()(char* xml) const { plist_to_xml_free(xml); }
};

enum class FileState { kMissing, kParsed, kCorrupt, kUnreadable };

struct LoadedFile {
  FileState state = FileState::kMissing;
  PlistPtr dictionary;  // kParsed only
  Error error;          // kUnreadable only
};

LoadedFile loadFile(FileSystem& files, const std::string& path) {
  ErrorOr<std::string> content = files.readFile(path, kMaxSettingsFileBytes);
  if (!content) {
    if (content.error().notFound()) return {FileState::kMissing, {}, {}};
    return {FileState::kUnreadable, {}, content.error()};
  }
  // An empty file holds nothing that could be lost.
  if (content.value().empty()) return {FileState::kMissing, {}, {}};
  PlistPtr dictionary = parseDictionary(content.value());
  if (!dictionary) return {FileState::kCorrupt, {}, {}};
  return {FileState::kParsed, std::move(dictionary), {}};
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
    PlistPtr reread = parseDictionary(bytes);
    if (!reread || readValue(reread.get(), key, nodeType(isString)) != std::string(*value)) {
      return std::nullopt;
    }
  }
  return bytes;
}

// The file as it is now, from `cache` while the file is the version last read, else read (and
// kept in `cache` when it parses). The dictionary is the caller's own. REQUIRES: `cache` is the
// caller's alone for the call.
LoadedFile loadCurrent(FileCache<PlistPtr>& cache, FileSystem& files, const std::string& path) {
  if (const PlistPtr* kept = cache.find(files, path)) {
    return {FileState::kParsed, PlistPtr(plist_copy(kept->get())), {}};
  }
  LoadedFile loaded = loadFile(files, path);
  if (loaded.state == FileState::kParsed) {
    cache.keep(files, path, PlistPtr(plist_copy(loaded.dictionary.get())));
  }
  return loaded;
}

// Whether the file, still the version last read into `cache`, holds `value` under `key` (for a
// removal: holds nothing under it). REQUIRES: as for loadCurrent.
bool holdsAlready(FileCache<PlistPtr>& cache, FileSystem& files, const std::string& path,
                  const std::string& key, std::optional<std::string_view> value, bool isString) {
  const PlistPtr* kept = cache.find(files, path);
  if (kept == nullptr) return false;
  if (!value) return plist_dict_get_item(kept->get(), key.c_str()) == nullptr;
  return readValue(kept->get(), key, nodeType(isString)) == *value;
}

}  // namespace

std::optional<SettingsFileValues> parseSettingsFile(std::string_view bytes,
                                                    const std::vector<std::string>& keys) {
  // Only looked up, never iterated: libplist aborts when iterating over a key with a NUL byte.
  PlistPtr dictionary = parseDictionary(bytes);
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

PosixSettingsStore::PosixSettingsStore(ErrorOr<std::string> folder, FileSystem& files, Clock& clock,
                                       Logger* logger)
    : folder_(std::move(folder)), files_(files), clock_(clock), logger_(logger) {
  if (folder_) {
    path_ = folder_.value() + "/" + std::string(kFileName);
    lockPath_ = path_ + ".lock";
  }
}

std::optional<std::string> PosixSettingsStore::stringForKey(std::string_view key) {
  return valueForKey(key, ValueKind::kString);
}

std::optional<std::string> PosixSettingsStore::dataForKey(std::string_view key) {
  return valueForKey(key, ValueKind::kData);
}

Status PosixSettingsStore::setString(std::string_view key, std::string_view value) {
  return change(key, value, ValueKind::kString);
}

Status PosixSettingsStore::setData(std::string_view key, std::string_view bytes) {
  return change(key, bytes, ValueKind::kData);
}

Status PosixSettingsStore::removeObject(std::string_view key) {
  return change(key, std::nullopt, ValueKind::kData);
}

std::optional<std::string> PosixSettingsStore::valueForKey(std::string_view key, ValueKind kind) {
  if (!folder_) return std::nullopt;
  std::lock_guard guard(cacheMutex_);
  const PlistPtr* dictionary = cache_.find(files_, path_);
  if (dictionary == nullptr) {
    LoadedFile loaded = loadFile(files_, path_);
    if (loaded.state != FileState::kParsed) return std::nullopt;
    dictionary = &cache_.keep(files_, path_, std::move(loaded.dictionary));
  }
  return readValue(dictionary->get(), std::string(key), nodeType(kind == ValueKind::kString));
}

Status PosixSettingsStore::change(std::string_view key, std::optional<std::string_view> value,
                                  ValueKind kind) {
  const bool isString = kind == ValueKind::kString;
  // XML carries only some text unchanged: control characters other than tab and line feed would
  // make the file unreadable for other XML readers, and a carriage return would read back as a
  // line feed.
  if (value && isString && !isXmlText(*value)) return refused(key, "the text cannot be stored");
  if (!folder_) return folder_.error();
  const std::string keyText(key);
  std::lock_guard guard(changeMutex_);
  // What the file holds already, while it is the version last read, takes neither the lock nor a
  // write: the change is then as if made at that read. It was stored durably by the change that
  // put it there.
  {
    std::lock_guard cacheGuard(cacheMutex_);
    if (holdsAlready(cache_, files_, path_, keyText, value, isString)) return Status::Ok();
  }
  if (Status created = files_.createDirectories(folder_.value()); !created) return created;
  ErrorOr<std::unique_ptr<FileLock>> lock = files_.lockFile(lockPath_, /*wait=*/true);
  if (!lock) return lock.error();

  LoadedFile loaded;
  {
    std::lock_guard cacheGuard(cacheMutex_);
    loaded = loadCurrent(cache_, files_, path_);
  }
  if (loaded.state == FileState::kUnreadable) return loaded.error;
  if (loaded.state == FileState::kCorrupt) {
    // Set aside before anything replaces it; when that fails, nothing is written.
    if (Status aside =
            setCorruptFileAside(files_, clock_, logger_, path_, "not a dictionary property list");
        !aside) {
      return aside;
    }
  }
  if (!loaded.dictionary) loaded.dictionary = PlistPtr(plist_new_dict());

  // A value already stored as asked is left as it is: no write, so a run that changes nothing
  // makes no durable write.
  if (value && loaded.state == FileState::kParsed &&
      readValue(loaded.dictionary.get(), keyText, nodeType(isString)) == *value) {
    return Status::Ok();
  }
  if (!applyChange(loaded.dictionary.get(), keyText, value, isString) &&
      loaded.state != FileState::kCorrupt) {
    return Status::Ok();  // nothing to remove
  }
  std::optional<std::string> bytes = serialize(loaded.dictionary.get(), keyText, value, isString);
  if (!bytes) return refused(key, "the value cannot be stored unchanged");
  {
    // Read afresh after this change, whether it is written or not.
    std::lock_guard cacheGuard(cacheMutex_);
    cache_.forget();
  }
  return files_.writeFileAtomically(path_, *bytes, WriteDurability::kDurable,
                                    FileAccess::kOwnerOnly);
}

Error PosixSettingsStore::refused(std::string_view key, std::string_view why) const {
  return Error{kPosixErrorDomain, EINVAL,
               "cannot store \"" + std::string(key) + "\" in " + path_ + ": " + std::string(why)};
}

}  // namespace quorvel
