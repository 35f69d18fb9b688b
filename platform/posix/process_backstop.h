// The backstop on POSIX: a thread of its own that waits for the deadline, started at once or
// only when the process first may be held up.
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

  // When the thread starts. kAtOnce: with the first deadline. kWhenBlocking: at the first watch()
  // (see backstopBeforeBlocking), so that a run whose main thread never waits outside its queue
  // starts no thread. Only such a wait (a lock held elsewhere, a child) can hold the main thread
  // up; a main queue that waits for its next task is not held, and its own timers end the run.
  enum class Start { kAtOnce, kWhenBlocking };

  // `end` ends the process (the real one calls _exit(0)); tests pass their own.
  explicit ProcessBackstop(std::function<void()> end, Start start = Start::kAtOnce);
  ~ProcessBackstop() override;
  ProcessBackstop(const ProcessBackstop&) = delete;
  ProcessBackstop& operator=(const ProcessBackstop&) = delete;

  void endAfter(double seconds, std::function<void()> lastWords = nullptr) override;
  // Starts the thread, if it has not started: deadlines armed before and after hold from now on
  // (one already past ends the process at once).
  void watch();

 private:
  void run();

  std::function<void()> end_;
  const Start start_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<Clock::time_point> deadline_;  // guarded by mutex_
  std::function<void()> lastWords_;            // guarded by mutex_
  bool stopping_ = false;                      // guarded by mutex_
  bool started_ = false;                       // guarded by mutex_
  std::thread thread_;                         // set once, under mutex_
};

// The process's backstop that watches from the first wait: set by a composition root once, before
// any other thread, and kept for the life of the process (nullptr: none).
void setProcessBackstop(ProcessBackstop* backstop);
// Called before anything outside the main queue that may wait for long (a lock held elsewhere, a
// child process): the process's backstop, if any, watches from then on. Cheap after the first
// call; safe from any thread.
void backstopBeforeBlocking();

}  // namespace quorvel

#endif  // QUORVEL_PLATFORM_POSIX_PROCESS_BACKSTOP_H_
