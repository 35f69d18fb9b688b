// The agent's event loop on POSIX: a serial queue of tasks run by the main thread.
#ifndef QUORVEL_PLATFORM_POSIX_MAIN_QUEUE_POSIX_H_
#define QUORVEL_PLATFORM_POSIX_MAIN_QUEUE_POSIX_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

#include "platform/host_services.h"

namespace quorvel {

// Tasks run one at a time on the thread that calls run(), in the order they fall due on the
// monotonic clock; tasks with equal due times run in the order they were posted. post(),
// postDelayed() and stop() are safe from any thread.
class PosixMainQueue final : public MainQueue {
 public:
  PosixMainQueue() = default;
  PosixMainQueue(const PosixMainQueue&) = delete;
  PosixMainQueue& operator=(const PosixMainQueue&) = delete;

  // An empty task is ignored.
  void post(std::function<void()> task) override;
  // A delay that is negative or not a number counts as zero; very long delays are capped at
  // about a hundred years.
  void postDelayed(double seconds, std::function<void()> task) override;
  // Ends the process at once with exit status 0, through _exit: no later task, exit handler or
  // static destructor runs and no stream buffer is flushed.
  [[noreturn]] void terminate() override;

  // Runs tasks on the calling thread. Returns only after stop(); tasks still queued then stay
  // queued for a later run(). REQUIRES: not called from inside a task.
  void run();
  // Makes run() return once the task it is running, if any, has ended.
  void stop();

 private:
  using TimePoint = std::chrono::steady_clock::time_point;
  // Due time, then posting order.
  using Key = std::pair<TimePoint, std::uint64_t>;

  void enqueue(TimePoint due, std::function<void()> task);

  std::mutex mutex_;
  std::condition_variable wake_;
  std::map<Key, std::function<void()>> tasks_;  // guarded by mutex_
  std::uint64_t nextSequence_ = 0;              // guarded by mutex_
  bool stopRequested_ = false;                  // guarded by mutex_
};

}  // namespace quorvel

#endif  // QUORVEL_PLATFORM_POSIX_MAIN_QUEUE_POSIX_H_
