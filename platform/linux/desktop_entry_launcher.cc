#include "platform/linux/desktop_entry_launcher.h"

#include <cerrno>
#include <optional>
#include <utility>

#include "base/paths.h"
#include "platform/linux/desktop_key_file.h"
#include "platform/linux/systemd_units.h"
#include "platform/linux/user_folders.h"
#include "platform/posix/shared_library.h"
#include "refresh/launcher.h"

namespace quorvel {

namespace {

// Whether `error` says that no desktop entry can be read here at all (GLib cannot be loaded),
// rather than something about the entry.
bool cannotRead(const Error& error) { return error.domain == kSharedLibraryErrorDomain; }

// Whether a read error of a desktop entry says what the file is: none there (also when a folder
// on the way is a file), or no entry at all (a folder, another kind of file, too large).
bool passedOver(const Error& error) {
  return error.notFound() || (error.domain == kPosixErrorDomain && error.code == ENOTDIR);
}
bool notAnEntry(const Error& error) {
  return error.domain == kPosixErrorDomain &&
         (error.code == EISDIR || error.code == EINVAL || error.code == EFBIG);
}

}  // namespace

// The key file syntax (groups, escapes, locales, comments) is GLib's GKeyFile, which the desktop
// itself reads entries with. The Exec value is split with g_shell_parse_argv, as GIO splits it to
// start the application; only the field codes of the program word are handled here.
ErrorOr<std::string> desktopEntryProgram(std::string_view bytes) {
  ErrorOr<DesktopKeyFile> loaded = DesktopKeyFile::load(bytes);
  if (!loaded) {
    std::string why = DesktopKeyFile::loadFailure(loaded.error());
    return cannotRead(loaded.error()) ? launcherCheckFailure(std::move(why))
                                      : launcherRejection(std::move(why));
  }
  const DesktopKeyFile& entry = loaded.value();
  if (!entry.hasGroup(kDesktopEntryGroup)) return launcherRejection("no [Desktop Entry] group");
  // The string value of a key of the entry's group; none when it is missing.
  auto entryString = [&entry](const char* key) -> ErrorOr<std::optional<std::string>> {
    if (!entry.hasKey(kDesktopEntryGroup, key)) return {std::nullopt};
    ErrorOr<std::string> value = entry.string(kDesktopEntryGroup, key);
    if (!value)
      return launcherRejection(std::string("the key ") + key + ": " + value.error().description);
    return {std::move(value).value()};
  };
  ErrorOr<std::optional<std::string>> type = entryString("Type");
  if (!type) return type.error();
  if (type.value() != "Application")
    return launcherRejection("the entry's Type is not Application");
  // As GIO reads it: GLib's boolean ("true" or "1"), and a value that is none counts as false.
  if (entry.boolean(kDesktopEntryGroup, "Hidden")) return launcherRejection("the entry is hidden");
  ErrorOr<std::optional<std::string>> exec = entryString("Exec");
  if (!exec) return exec.error();
  if (!exec.value() || exec.value()->empty()) return launcherRejection("the entry has no Exec key");

  ErrorOr<std::vector<std::string>> words = DesktopKeyFile::shellWords(*exec.value());
  if (!words) {
    std::string why = "the entry's Exec cannot be split: " + words.error().description;
    return cannotRead(words.error()) ? launcherCheckFailure(std::move(why))
                                     : launcherRejection(std::move(why));
  }
  const std::string& word = words.value().front();

  std::string program;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (word[i] != '%') {
      program += word[i];
    } else if (i + 1 < word.size() && word[i + 1] == '%') {
      program += '%';
      ++i;
    } else {
      return launcherRejection("the entry's Exec program holds a field code");
    }
  }
  return program;
}

ErrorOr<std::string> validDesktopEntryLauncher(std::string_view path, FileSystem& files,
                                               const std::vector<std::string>& applicationFolders,
                                               const std::vector<std::string>& programFolders) {
  ErrorOr<std::string> canonical = canonicalLauncherPath(path, files);
  if (!canonical) return canonical.error();
  const std::string& launcher = canonical.value();
  // Written into the service unit.
  if (ErrorOr<std::string> word = systemdExecProgram(launcher); !word) return word.error();

  std::optional<std::string> entryPath;
  ErrorOr<std::string> entry = std::string();
  for (const std::string& folder : applicationFolders) {
    const std::string candidate = appendingPathComponent(folder, kHostDesktopEntryName);
    entry = files.readFile(candidate, kMaxDesktopEntryBytes);
    if (!entry && passedOver(entry.error())) continue;
    entryPath = candidate;
    break;
  }
  if (!entryPath) {
    return launcherRejection(std::string("no desktop entry ") + kHostDesktopEntryName +
                             " in the applications folders");
  }
  if (!entry) {
    // An entry that cannot be read now (no permission, an I/O error) may still name the host.
    return notAnEntry(entry.error()) ? launcherRejection(entry.error().description)
                                     : launcherCheckFailure(entry.error().description);
  }

  ErrorOr<std::string> program = desktopEntryProgram(entry.value());
  if (!program) {
    Error why = program.error();
    why.description = *entryPath + ": " + why.description;
    return why;
  }
  std::string programPath = program.value();
  if (programPath.find('/') == std::string::npos) {
    std::optional<std::string> found = findProgram(programPath, programFolders, files);
    if (!found) {
      return launcherRejection(*entryPath + ": its program " + programPath +
                               " is not on the search path");
    }
    programPath = *found;
  } else if (programPath.front() != '/') {
    return launcherRejection(*entryPath + ": its program " + programPath +
                             " is not an absolute path");
  }
  const std::string resolved = files.resolveSymlinks(absolutePath("/", programPath));
  if (resolved != launcher) {
    return launcherRejection(*entryPath + " starts " + resolved + ", not this file");
  }

  if (!files.isExecutableFile(launcher)) return launcherRejection("not an executable file");
  return launcher;
}

}  // namespace quorvel
