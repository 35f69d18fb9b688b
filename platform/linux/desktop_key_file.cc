#include "platform/linux/desktop_key_file.h"

#include <glib.h>

#include <utility>

#include "platform/posix/shared_library.h"

namespace quorvel {

namespace {

// The GLib functions used here, with the types of GLib's own declarations.
struct GLib {
  decltype(&g_key_file_new) keyFileNew = nullptr;
  decltype(&g_key_file_free) keyFileFree = nullptr;
  decltype(&g_key_file_load_from_data) loadFromData = nullptr;
  decltype(&g_key_file_has_group) hasGroup = nullptr;
  decltype(&g_key_file_has_key) hasKey = nullptr;
  decltype(&g_key_file_get_string) getString = nullptr;
  decltype(&g_key_file_get_locale_string) getLocaleString = nullptr;
  decltype(&g_key_file_get_boolean) getBoolean = nullptr;
  decltype(&g_shell_parse_argv) shellParseArgv = nullptr;
  decltype(&g_free) free = nullptr;
  decltype(&g_strfreev) strfreev = nullptr;
  decltype(&g_error_free) errorFree = nullptr;
};

ErrorOr<GLib> loadGLib() {
  ErrorOr<SharedLibrary> library = SharedLibrary::open("libglib-2.0.so.0");
  if (!library) return library.error();
  GLib glib;
  Status bound = library.value().bind(
      glib.keyFileNew, "g_key_file_new", glib.keyFileFree, "g_key_file_free", glib.loadFromData,
      "g_key_file_load_from_data", glib.hasGroup, "g_key_file_has_group", glib.hasKey,
      "g_key_file_has_key", glib.getString, "g_key_file_get_string", glib.getLocaleString,
      "g_key_file_get_locale_string", glib.getBoolean, "g_key_file_get_boolean",
      glib.shellParseArgv, "g_shell_parse_argv", glib.free, "g_free", glib.strfreev, "g_strfreev",
      glib.errorFree, "g_error_free");
  if (!bound) return bound.error();
  return glib;
}

// Loaded at the first use, once for every thread.
const ErrorOr<GLib>& glib() {
  static const ErrorOr<GLib> loaded = loadGLib();
  return loaded;
}

Error keyFileError(std::string description) {
  return Error{kDesktopKeyFileErrorDomain, 1, std::move(description)};
}

// GLib's description of `error`, which is freed.
std::string taken(GError* error) {
  if (error == nullptr) return "no reason given";
  std::string message = error->message != nullptr ? error->message : "no reason given";
  glib().value().errorFree(error);
  return message;
}

ErrorOr<std::string> takenString(gchar* value, GError* error) {
  if (value == nullptr) return keyFileError(taken(error));
  std::string text(value);
  glib().value().free(value);
  return text;
}

}  // namespace

struct DesktopKeyFile::KeyFile {
  GKeyFile* keyFile;
  ~KeyFile() { glib().value().keyFileFree(keyFile); }
};

ErrorOr<DesktopKeyFile> DesktopKeyFile::load(std::string_view bytes) {
  if (!glib()) return glib().error();
  const GLib& g = glib().value();
  auto keyFile = std::shared_ptr<KeyFile>(new KeyFile{g.keyFileNew()});
  GError* error = nullptr;
  if (!g.loadFromData(keyFile->keyFile, bytes.data(), bytes.size(), G_KEY_FILE_NONE, &error)) {
    return keyFileError(taken(error));
  }
  return DesktopKeyFile(std::move(keyFile));
}

std::string DesktopKeyFile::loadFailure(const Error& error) {
  return (error.domain == kSharedLibraryErrorDomain ? "desktop entries cannot be read: "
                                                    : "not a desktop entry: ") +
         error.description;
}

bool DesktopKeyFile::hasGroup(const char* group) const {
  return glib().value().hasGroup(keyFile_->keyFile, group);
}

bool DesktopKeyFile::hasKey(const char* group, const char* key) const {
  return glib().value().hasKey(keyFile_->keyFile, group, key, nullptr);
}

ErrorOr<std::string> DesktopKeyFile::string(const char* group, const char* key) const {
  GError* error = nullptr;
  gchar* value = glib().value().getString(keyFile_->keyFile, group, key, &error);
  return takenString(value, error);
}

ErrorOr<std::string> DesktopKeyFile::localeString(const char* group, const char* key) const {
  GError* error = nullptr;
  gchar* value = glib().value().getLocaleString(keyFile_->keyFile, group, key, nullptr, &error);
  return takenString(value, error);
}

bool DesktopKeyFile::boolean(const char* group, const char* key) const {
  return glib().value().getBoolean(keyFile_->keyFile, group, key, nullptr);
}

ErrorOr<std::vector<std::string>> DesktopKeyFile::shellWords(const std::string& text) {
  if (!glib()) return glib().error();
  const GLib& g = glib().value();
  gint count = 0;
  gchar** words = nullptr;
  GError* error = nullptr;
  if (!g.shellParseArgv(text.c_str(), &count, &words, &error)) return keyFileError(taken(error));
  std::vector<std::string> out(words, words + count);
  g.strfreev(words);
  return out;
}

}  // namespace quorvel
