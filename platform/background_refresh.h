// The job that starts the host application regularly, so that it can refresh its notifications
// while the user is not running it, and the check of the host's executable that it starts. Each
// platform has its own form of the job; the agent holds one of them.
#ifndef QUORVEL_PLATFORM_BACKGROUND_REFRESH_H_
#define QUORVEL_PLATFORM_BACKGROUND_REFRESH_H_

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace quorvel {

// A job that is installed but switched off where the system keeps such switches, so that the
// system does not run it.
struct RefreshJobSwitchedOff {
  // Where, for a person ("under System Settings > General > Login Items (Allow in the
  // Background)").
  std::string where;
  // How to switch it on again, a sentence for a person.
  std::string fix;

  bool operator==(const RefreshJobSwitchedOff&) const = default;
};

// What the job is now, found out without changing anything.
struct RefreshJobInspection {
  // At least one of the job's files exists.
  bool installed = false;
  // Every file of the job holds exactly what install() would write now for the launcher it was
  // given (never for no launcher).
  bool current = false;
  // Why the system refused to load the job the last time it was loaded; none when it did not.
  std::optional<std::string> refused;
  // The job's files, as install() would write them; empty when the user's folders have none.
  std::vector<std::string> files;
  // The job is installed, but switched off; none when it is on, or this cannot be told.
  std::optional<RefreshJobSwitchedOff> switchedOff = std::nullopt;
};

// Every failure inside is absorbed: nothing here reaches a result. Calls return only after every
// child process they started has ended. Safe from any thread, one call at a time.
class BackgroundRefresh {
 public:
  virtual ~BackgroundRefresh() = default;

  // The canonical path (absolute, links resolved) of the host application's executable when
  // `path` (absolute, or relative to the working folder) names it; otherwise an error that says
  // why not, or that the check could not be made (refresh/launcher.h: launcherCheckFailed).
  // Changes nothing.
  virtual ErrorOr<std::string> validLauncher(const std::string& path) = 0;

  // Installs the job for the launcher recorded in the settings (see refresh/launcher.h), or,
  // when none is recorded or it is no longer valid, forgets it and uninstalls the job. When the
  // launcher cannot be checked, the launcher and the job stay as they are. An installed job that
  // is already exactly as it would be written is left alone.
  virtual void install() = 0;

  // Removes the job when one is installed; the recorded launcher stays.
  virtual void uninstall() = 0;

  // The job as it is on disk, compared with what install() would write for `launcher` (a
  // canonical path that validLauncher() accepted; none: nothing to compare with). Reads only: no
  // file, folder or setting is made or changed, and no process is started but a read-only
  // question to the system's job manager (whether the job is switched off).
  virtual RefreshJobInspection inspect(const std::optional<std::string>& launcher) = 0;
};

}  // namespace quorvel

#endif  // QUORVEL_PLATFORM_BACKGROUND_REFRESH_H_
