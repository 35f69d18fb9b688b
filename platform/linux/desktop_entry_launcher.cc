#include "platform/linux/desktop_entry_launcher.h"

#include <optional>
#include <utility>

#include "base/paths.h"
#include "platform/linux/desktop_key_file.h"
#include "platform/linux/systemd_units.h"
#include "platform/linux/user_folders.h"
#include "refresh/launcher.h"

namespace quorvel {

// The key file syntax (groups, escapes, locales, comments) is GLib's GKeyFile, which the desktop
// itself reads entries with. The Exec value is split with g_shell_parse_argv, as GIO splits it to
// start the application; only the field codes of the program word are handled here.
ErrorOr<std::string> desktopEntryProgram(std::string_view bytes) {
  ErrorOr<DesktopKeyFile> loaded = DesktopKeyFile::load(bytes);
  if (!loaded) return launcherRejection(DesktopKeyFile::loadFailure(loaded.error()));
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
    return launcherRejection("the entry's Exec cannot be split: " + words.error().description);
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
    if (!entry && entry.error().notFound()) continue;
    entryPath = candidate;
    break;
  }
  if (!entryPath) {
    return launcherRejection(std::string("no desktop entry ") + kHostDesktopEntryName +
                             " in the applications folders");
  }
  if (!entry) return launcherRejection(entry.error().description);

  ErrorOr<std::string> program = desktopEntryProgram(entry.value());
  if (!program) return launcherRejection(*entryPath + ": " + program.error().description);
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
