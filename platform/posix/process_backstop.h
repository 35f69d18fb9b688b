// Ends the process from a thread of its own, for when the main thread is held up and the main
// queue's own timers cannot run: a notification centre or settings file locked by a stalled
// process, an input that never ends, a child process that never returns.
#ifndef QUORVEL_PLATFORM_POSIX_PROCESS_BACKSTOP_H_
#define QUORVEL_PLATFORM_POSIX_PROCESS_BACKSTOP_H_

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/host_services.h"

namespace quorvel {

// One deadline at a time; the earliest one armed wins. At the deadline the thread runs the last
// words armed with it (the result file of a timed-out run, or nothing) and ends the process with
// `end`. Safe for concurrent access. Meant to live until the process ends; destroying it stops
// the thread without ending anything.
class ProcessBackstop {
 public:
  using Clock = std::chrono::steady_clock;

  // `end` ends the process (the real one calls _exit(0)); tests pass their own.
  explicit ProcessBackstop(std::function<void()> end);
  ~ProcessBackstop();
  ProcessBackstop(const ProcessBackstop&) = delete;
  ProcessBackstop& operator=(const ProcessBackstop&) = delete;

  // At `seconds` from now: `lastWords` (may be empty), then the end. Ignored when an earlier
  // deadline is armed.
  void endAfter(double seconds, std::function<void()> lastWords = nullptr);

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

// Time between a run's limit and the backstop's end.
inline constexpr double kBackstopGraceSeconds = 2.0;

// The watchdog and the idle exit are tasks of the main queue, so they cannot end a run whose main
// thread is held up. This arms `backstop` to end such a run kBackstopGraceSeconds after
// `limitSeconds`, first writing `result` to `output` (when there is one) as the watchdog would
// have. A run whose main thread is free has ended by then.
void armRunBackstop(ProcessBackstop& backstop, FileSystem& files, double limitSeconds,
                    std::optional<std::string> output, std::string result);

}  // namespace quorvel

#endif  // QUORVEL_PLATFORM_POSIX_PROCESS_BACKSTOP_H_
