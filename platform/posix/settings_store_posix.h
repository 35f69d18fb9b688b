// The agent's user defaults on POSIX: an XML property list in the user's configuration folder.
#ifndef QUORVEL_PLATFORM_POSIX_SETTINGS_STORE_POSIX_H_
#define QUORVEL_PLATFORM_POSIX_SETTINGS_STORE_POSIX_H_

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host_services.h"
#include "platform/posix/file_cache.h"
#include "platform/posix/property_list.h"

namespace quorvel {

// Largest settings file read. It holds the stored plan, which lists at most the reminders of one
// input file.
inline constexpr std::uintmax_t kMaxSettingsFileBytes = std::uintmax_t{1} << 30;

// Values read from the bytes of a settings file, by key: <string> values and <data> values.
struct SettingsFileValues {
  std::map<std::string, std::string, std::less<>> strings;
  std::map<std::string, std::string, std::less<>> data;

  bool operator==(const SettingsFileValues&) const = default;
};

// Parses the bytes of a settings file (an XML or binary property list) and reads the values of
// `keys` from it; a key that is absent or holds another type is left out. None when the bytes do
// not parse as a dictionary, which includes empty bytes. Pure: no files, safe from any thread.
std::optional<SettingsFileValues> parseSettingsFile(std::string_view bytes,
                                                    const std::vector<std::string>& keys);

// Settings kept in "<folder>/defaults.plist", a dictionary property list whose strings are
// <string> and whose bytes are <data> elements. A read reads the file only when it is not the
// version last read (FileCache: another process, or this one, changed it since). Every change
// takes an exclusive lock on "<folder>/defaults.plist.lock", takes the file as it is then, applies
// the one change and rewrites the file atomically and durably (mode 0600 when new), so concurrent
// changes from other threads or processes are never lost. A change to the value that is already
// stored (the same type and bytes; a removal of an absent key) writes nothing, and takes no lock
// when the file is still the version last read. A missing file reads as
// empty; a file that does not parse as a dictionary reads as empty and, at the next change, is
// first set aside as "defaults.plist.corrupt-<unix-time>" (setCorruptFileAside). A change that
// cannot be stored (folder or file not writable, value not representable in the file) leaves the
// file as it was and is an error. A file nested deeper than kMaxPropertyListNesting counts as
// corrupt. Safe for concurrent access.
class PosixSettingsStore final : public SettingsStore {
 public:
  // `folder` need not exist yet; it is created at the first change. An error instead of a folder
  // (the user's folders have none): nothing is read, and every change fails with that error.
  // `files`, `clock` (which dates a corrupt file set aside) and `logger` (told of a file set
  // aside; may be null) must outlive this.
  PosixSettingsStore(ErrorOr<std::string> folder, FileSystem& files, Clock& clock,
                     Logger* logger = nullptr);

  const std::string& filePath() const { return path_; }

  std::optional<std::string> stringForKey(std::string_view key) override;
  std::optional<std::string> dataForKey(std::string_view key) override;
  Status setString(std::string_view key, std::string_view value) override;
  Status setData(std::string_view key, std::string_view bytes) override;
  Status removeObject(std::string_view key) override;

 private:
  enum class ValueKind { kString, kData };
  std::optional<std::string> valueForKey(std::string_view key, ValueKind kind);
  // Stores `value` of `kind` under `key`, or removes the key when `value` is none.
  Status change(std::string_view key, std::optional<std::string_view> value, ValueKind kind);
  Error refused(std::string_view key, std::string_view why) const;

  const ErrorOr<std::string> folder_;
  std::string path_;
  std::string lockPath_;
  FileSystem& files_;
  Clock& clock_;
  Logger* const logger_;
  // flock excludes other processes; this excludes other threads also where flock is emulated
  // with per-process locks (NFS).
  std::mutex changeMutex_;
  // The dictionary of the file as last read; never held while waiting for the lock.
  std::mutex cacheMutex_;
  FileCache<PlistPtr> cache_;
};

}  // namespace quorvel

#endif  // QUORVEL_PLATFORM_POSIX_SETTINGS_STORE_POSIX_H_
