// The backstop on POSIX: a thread of its own that waits for the deadline.
#ifndef QUORVEL_PLATFORM_POSIX_PROCESS_BACKSTOP_H_
#define QUORVEL_PLATFORM_POSIX_PROCESS_BACKSTOP_H_

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/host_services.h"

namespace quorvel {

// One deadline at a time; the earliest one armed wins. At the deadline the thread runs the last
// words armed with it and ends the process with `end`. Safe for concurrent access. Meant to live
// until the process ends; destroying it stops the thread without ending anything.
class ProcessBackstop final : public Backstop {
 public:
  using Clock = std::chrono::steady_clock;

  // `end` ends the process (the real one calls _exit(0)); tests pass their own.
  explicit ProcessBackstop(std::function<void()> end);
  ~ProcessBackstop() override;
  ProcessBackstop(const ProcessBackstop&) = delete;
  ProcessBackstop& operator=(const ProcessBackstop&) = delete;

  void endAfter(double seconds, std::function<void()> lastWords = nullptr) override;

 private:
  void run();

  std::function<void()> end_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<Clock::time_point> deadline_;  // guarded by mutex_
  std::function<void()> lastWords_;            // guarded by mutex_
  bool stopping_ = false;                      // guarded by mutex_
  std::thread thread_;
};

}  // namespace quorvel

#endif  // QUORVEL_PLATFORM_POSIX_PROCESS_BACKSTOP_H_
