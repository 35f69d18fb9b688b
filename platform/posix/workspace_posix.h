// The desktop's URL opener on POSIX: xdg-open.
#ifndef QUORVEL_PLATFORM_POSIX_WORKSPACE_POSIX_H_
#define QUORVEL_PLATFORM_POSIX_WORKSPACE_POSIX_H_

#include <sys/types.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/host_services.h"

namespace quorvel {

// Starts "xdg-open", found on PATH, with the URL as its only argument (no shell), and does not
// wait for it. Children that have ended are reaped at each later openURL and at destruction, so
// none lingers as a zombie for long. Safe from any thread.
class PosixWorkspace final : public Workspace {
 public:
  PosixWorkspace() = default;
  ~PosixWorkspace() override;
  PosixWorkspace(const PosixWorkspace&) = delete;
  PosixWorkspace& operator=(const PosixWorkspace&) = delete;

  // False when the URL is empty or starts with "-" (it would read as an option) or when
  // xdg-open could not be started.
  bool openURL(const std::string& url) override;

 private:
  void reapFinishedLocked();

  std::mutex mutex_;
  std::vector<pid_t> running_;  // guarded by mutex_
};

}  // namespace quorvel

#endif  // QUORVEL_PLATFORM_POSIX_WORKSPACE_POSIX_H_
