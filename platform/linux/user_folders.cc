/*
 * Works out one Linux user's folders from the environment values and the home folder. The
 * settings, state, run-lock and systemd unit folders come back as results that carry an error when
 * their base folder is refused. The user's and the system's desktop-entry folders come back as a
 * search list, and the program folders come from PATH. linuxUserFolders checks the home folder
 * lazily and at most once, through a cached lambda shared by both XDG lookups. findProgram then
 * walks one of these lists for an executable.
 */
#include "platform/linux/user_folders.h"

#include <cstdlib>
#include <functional>
#include <optional>

#include "base/paths.h"
#include "platform/posix/user_folder.h"

namespace quorvel {

namespace {

constexpr const char* kAgentFolderName = "quorvel-notifications";

bool isAbsolute(std::string_view path) { return !path.empty() && path.front() == '/'; }

// The absolute entries of a colon-separated list.
std::vector<std::string> absoluteEntries(std::string_view list) {
  std::vector<std::string> entries;
  std::size_t start = 0;
  // The loop runs while start <= size, so a trailing colon or an empty list yields a final empty
  // entry, which isAbsolute drops; "/a::b:/c" gives /a and /c.
  while (start <= list.size()) {
    std::size_t end = list.find(':', start);
    if (end == std::string_view::npos) end = list.size();
    const std::string_view entry = list.substr(start, end - start);
    if (isAbsolute(entry)) entries.emplace_back(entry);
    // After the last entry, end equals the size, so start becomes size + 1 and the loop stops.
    start = end + 1;
  }
  return entries;
}

// The base folder of an XDG variable: its value when absolute, else `fallback` below the home
// (`home`: the home folder as userBaseFolder checks it, checked once for every variable).
ErrorOr<std::string> xdgBaseFolder(const char* value, std::string_view variable,
                                   const std::function<ErrorOr<std::string>()>& home,
                                   std::string_view fallback, FileSystem& files) {
  // An absolute value is handed to userBaseFolder, and a refusal from it is returned as is rather
  // than falling back to the home folder.
  if (value != nullptr && isAbsolute(value)) return userBaseFolder(value, variable, files);
  // home() is called only on the fallback path, so when both XDG variables are absolute the home
  // folder is never checked.
  ErrorOr<std::string> base = home();
  if (!base) return base.error();
  return appendingPathComponent(base.value(), fallback);
}

// An error of the base folder passes through, so every folder below a refused base carries that
// base's error.
ErrorOr<std::string> below(const ErrorOr<std::string>& folder, std::string_view name) {
  if (!folder) return folder.error();
  return appendingPathComponent(folder.value(), name);
}

}  // namespace

UserEnvironment UserEnvironment::fromProcess() {
  return UserEnvironment{std::getenv("XDG_CONFIG_HOME"), std::getenv("XDG_STATE_HOME"),
                         std::getenv("XDG_DATA_HOME"), std::getenv("XDG_DATA_DIRS"),
                         std::getenv("PATH")};
}

LinuxUserFolders linuxUserFolders(const UserEnvironment& environment, std::string_view home,
                                  FileSystem& files) {
  // Holds the home check, error included, after its first use, so both XDG lookups share one
  // userBaseFolder call.
  std::optional<ErrorOr<std::string>> checkedHome;
  auto homeFolder = [&]() -> ErrorOr<std::string> {
    if (!checkedHome) checkedHome = userBaseFolder(home, "the home folder", files);
    return *checkedHome;
  };
  const ErrorOr<std::string> config =
      xdgBaseFolder(environment.configHome, "XDG_CONFIG_HOME", homeFolder, ".config", files);
  const ErrorOr<std::string> state =
      xdgBaseFolder(environment.stateHome, "XDG_STATE_HOME", homeFolder, ".local/state", files);
  // runLock starts as an empty Error and is filled on the next statement, because it is derived
  // from the state folder once that is known.
  LinuxUserFolders folders{below(config, kAgentFolderName),
                           below(state, kAgentFolderName),
                           Error{},
                           below(config, "systemd/user"),
                           {},
                           {}};
  folders.runLock = below(folders.state, "agent.lock");

  const char* dataHome = environment.dataHome;
  // XDG_DATA_HOME is used without userBaseFolder, since these folders are only read; with a
  // relative home and no absolute XDG_DATA_HOME, only the system folders remain.
  if (dataHome != nullptr && isAbsolute(dataHome)) {
    folders.applications.emplace_back(dataHome);
  } else if (isAbsolute(home)) {
    folders.applications.push_back(appendingPathComponent(home, ".local/share"));
  }
  const char* dataDirs = environment.dataDirs;
  // An empty XDG_DATA_DIRS counts as unset, but one holding only relative entries yields no system
  // folders at all.
  const std::vector<std::string> system =
      dataDirs != nullptr && *dataDirs != '\0'
          ? absoluteEntries(dataDirs)
          : std::vector<std::string>{"/usr/local/share", "/usr/share"};
  folders.applications.insert(folders.applications.end(), system.begin(), system.end());
  // The suffix is added after the merge so that the user's folder and the system folders all get
  // it, the user's first.
  for (std::string& folder : folders.applications) {
    folder = appendingPathComponent(folder, "applications");
  }

  // An empty PATH is not treated as unset: absoluteEntries then gives no folders, and findProgram
  // finds nothing.
  folders.programs = environment.path == nullptr ? std::vector<std::string>{"/bin", "/usr/bin"}
                                                 : absoluteEntries(environment.path);
  return folders;
}

std::optional<std::string> findProgram(std::string_view name,
                                       const std::vector<std::string>& folders, FileSystem& files) {
  // Folders are tried in list order and the first executable wins, so an earlier PATH entry
  // shadows a later one.
  for (const std::string& folder : folders) {
    std::string candidate = appendingPathComponent(folder, name);
    if (files.isExecutableFile(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace quorvel
