// A desktop entry read as the desktop reads it: GLib's key files (groups, escapes, locales,
// comments) and GLib's shell quoting for Exec. GLib (with the libraries it pulls in) is loaded
// when the first entry is read, so that runs that read none do not load it.
#ifndef QUORVEL_PLATFORM_LINUX_DESKTOP_KEY_FILE_H_
#define QUORVEL_PLATFORM_LINUX_DESKTOP_KEY_FILE_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace quorvel {

inline constexpr const char* kDesktopKeyFileErrorDomain = "QuorvelDesktopKeyFileErrorDomain";
inline constexpr const char* kDesktopEntryGroup = "Desktop Entry";

class DesktopKeyFile {
 public:
  // The key file in `bytes`; an error with GLib's description when it is none, or when GLib
  // cannot be loaded.
  static ErrorOr<DesktopKeyFile> load(std::string_view bytes);
  // What a failed `load` says of the file: "not a desktop entry: …", or "desktop entries cannot
  // be read: …" when no entry can be read at all (GLib is not there).
  static std::string loadFailure(const Error& error);

  bool hasGroup(const char* group) const;
  bool hasKey(const char* group, const char* key) const;
  // The value with the key file's escapes undone; an error with GLib's description.
  ErrorOr<std::string> string(const char* group, const char* key) const;
  // The value for the user's locale (or the untranslated one).
  ErrorOr<std::string> localeString(const char* group, const char* key) const;
  // GLib's boolean ("true" or "1"); missing or not a boolean reads as false.
  bool boolean(const char* group, const char* key) const;

  // `text` split into words as a shell would (g_shell_parse_argv); an error with GLib's
  // description when it cannot be split or holds no word.
  static ErrorOr<std::vector<std::string>> shellWords(const std::string& text);

 private:
  struct KeyFile;
  explicit DesktopKeyFile(std::shared_ptr<KeyFile> keyFile) : keyFile_(std::move(keyFile)) {}
  std::shared_ptr<KeyFile> keyFile_;
};

}  // namespace quorvel

#endif  // QUORVEL_PLATFORM_LINUX_DESKTOP_KEY_FILE_H_
