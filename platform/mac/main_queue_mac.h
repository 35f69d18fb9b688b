// The agent's event loop on macOS: the main dispatch queue, which the application's run loop
// drains on the main thread.
#ifndef QUORVEL_PLATFORM_MAC_MAIN_QUEUE_MAC_H_
#define QUORVEL_PLATFORM_MAC_MAIN_QUEUE_MAC_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

#include "platform/host_services.h"

namespace quorvel {

// Tasks wait in a map ordered by due time (the monotonic clock) and posting order; each post
// hands the main dispatch queue one wake-up (dispatch_async, or dispatch_after at the task's due
// time), and each wake-up runs the earliest task waiting. A wake-up never comes before its own
// task is due, so the earliest waiting task is due whenever one comes: tasks run in the order they
// fall due, also where Dispatch's timers fire out of order. post() and postDelayed() are safe
// from any thread.
class MacMainQueue final : public MainQueue {
 public:
  // `beforeEnd`, when given, runs in terminate() before the application ends: what must reach
  // the system before the process is gone. It takes at most `beforeEndSeconds`.
  explicit MacMainQueue(std::function<void()> beforeEnd = nullptr, double beforeEndSeconds = 0)
      : beforeEnd_(std::move(beforeEnd)), beforeEndSeconds_(beforeEndSeconds) {}
  MacMainQueue(const MacMainQueue&) = delete;
  MacMainQueue& operator=(const MacMainQueue&) = delete;

  // An empty task is ignored.
  void post(std::function<void()> task) override;
  // A delay that is negative or not a number counts as zero; very long delays are capped at
  // about a hundred years.
  void postDelayed(double seconds, std::function<void()> task) override;
  // Runs `beforeEnd`, then ends the application with NSApplication's terminate: (the application
  // delegate must answer applicationShouldTerminate: with NSTerminateNow), which ends the process
  // with exit(0); should it return (no application runs), the process ends with _exit(0). No
  // later task runs.
  [[noreturn]] void terminate() override;
  double endWorkSeconds() const override { return beforeEndSeconds_; }

 private:
  using TimePoint = std::chrono::steady_clock::time_point;
  // Due time, then posting order.
  using Key = std::pair<TimePoint, std::uint64_t>;

  void enqueue(double delaySeconds, std::function<void()> task);
  // One wake-up: runs the earliest waiting task. Main thread.
  void runEarliest();

  const std::function<void()> beforeEnd_;
  const double beforeEndSeconds_;
  std::mutex mutex_;
  std::map<Key, std::function<void()>> tasks_;  // guarded by mutex_
  std::uint64_t nextSequence_ = 0;              // guarded by mutex_
};

}  // namespace quorvel

#endif  // QUORVEL_PLATFORM_MAC_MAIN_QUEUE_MAC_H_
