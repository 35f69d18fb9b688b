// Where the agent and its companion command keep their files on Linux, and where they look for
// desktop entries and programs: one policy, from the XDG Base Directory rules and the program
// search path, computed once by each composition root.
#ifndef QUORVEL_PLATFORM_LINUX_USER_FOLDERS_H_
#define QUORVEL_PLATFORM_LINUX_USER_FOLDERS_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/host_services.h"

namespace quorvel {

// The environment's values the folders come from; each may be null (unset).
struct UserEnvironment {
  const char* configHome = nullptr;  // XDG_CONFIG_HOME
  const char* stateHome = nullptr;   // XDG_STATE_HOME
  const char* dataHome = nullptr;    // XDG_DATA_HOME
  const char* dataDirs = nullptr;    // XDG_DATA_DIRS
  const char* path = nullptr;        // PATH

  // This process's values.
  static UserEnvironment fromProcess();
};

// The folders of one user. A folder the agent writes in is an error that says why when its base
// folder is refused (userBaseFolder): then nothing is read or written there.
struct LinuxUserFolders {
  // The settings file's folder: $XDG_CONFIG_HOME/quorvel-notifications, else
  // <home>/.config/quorvel-notifications.
  ErrorOr<std::string> settings;
  // The local notification centre's folder: $XDG_STATE_HOME/quorvel-notifications, else
  // <home>/.local/state/quorvel-notifications.
  ErrorOr<std::string> state;
  // The run lock: agent.lock in the state folder.
  ErrorOr<std::string> runLock;
  // The user's systemd units: $XDG_CONFIG_HOME/systemd/user, else <home>/.config/systemd/user.
  ErrorOr<std::string> units;
  // The applications folders in which desktop entries are looked up, the most important first
  // (only read): "applications" in $XDG_DATA_HOME (else <home>/.local/share, left out when the
  // home is not absolute), then in each folder of $XDG_DATA_DIRS (else /usr/local/share and
  // /usr/share).
  std::vector<std::string> applications;
  // The absolute folders of $PATH, in order; /bin and /usr/bin when it is unset, as the C library
  // searches then. Relative and empty entries (the working folder) are left out, so that where
  // the agent runs never chooses a program.
  std::vector<std::string> programs;
};

// As the XDG Base Directory rules say, a variable that is unset, empty or relative counts as
// unset, and so do relative entries of a list; an absolute one that resolves to the root folder
// is refused, as is the home folder then, rather than falling back to another folder.
LinuxUserFolders linuxUserFolders(const UserEnvironment& environment, std::string_view home,
                                  FileSystem& files);

// The first `folder/name` that is an executable file, or none. REQUIRES: `name` holds no "/".
std::optional<std::string> findProgram(std::string_view name,
                                       const std::vector<std::string>& folders, FileSystem& files);

}  // namespace quorvel

#endif  // QUORVEL_PLATFORM_LINUX_USER_FOLDERS_H_
