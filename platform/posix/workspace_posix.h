// The desktop's URL opener on POSIX: xdg-open.
#ifndef QUORVEL_PLATFORM_POSIX_WORKSPACE_POSIX_H_
#define QUORVEL_PLATFORM_POSIX_WORKSPACE_POSIX_H_

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "platform/host_services.h"

namespace quorvel {

// Starts "xdg-open", found on PATH, with the URL as its only argument (no shell), and does not
// wait for it: a thread of its own waits for each child, so none lingers as a zombie, and tells
// `logger` (when given) when xdg-open could not be started or ended with a failure (xdg-open's
// statuses: 1 bad usage, 2 no such file, 3 no tool to open it with, 4 the tool failed). Safe from
// any thread.
class PosixWorkspace final : public Workspace {
 public:
  // `logger`, when given, must outlive the workspace.
  explicit PosixWorkspace(Logger* logger = nullptr) : logger_(logger) {}
  // Waits for the children still running (in the agent the process ends first).
  ~PosixWorkspace() override;
  PosixWorkspace(const PosixWorkspace&) = delete;
  PosixWorkspace& operator=(const PosixWorkspace&) = delete;

  // False when the URL is empty or starts with "-" (it would read as an option) or when
  // xdg-open could not be started.
  bool openURL(const std::string& url) override;

 private:
  // The detached threads that wait for the children, counted so that destruction can wait for
  // them; shared with the threads, so that none touches the workspace itself.
  struct Waiters {
    std::mutex mutex;
    std::condition_variable ended;
    int running = 0;  // guarded by mutex
  };

  Logger* const logger_;
  const std::shared_ptr<Waiters> waiters_ = std::make_shared<Waiters>();
};

}  // namespace quorvel

#endif  // QUORVEL_PLATFORM_POSIX_WORKSPACE_POSIX_H_
