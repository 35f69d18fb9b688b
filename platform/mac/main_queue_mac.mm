#include "platform/mac/main_queue_mac.h"

#import <AppKit/AppKit.h>
#include <dispatch/dispatch.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

namespace quorvel {

namespace {

constexpr double kLongestDelaySeconds = 100.0 * 365 * 24 * 3600;

}  // namespace

void MacMainQueue::post(std::function<void()> task) { enqueue(0, std::move(task)); }

void MacMainQueue::postDelayed(double seconds, std::function<void()> task) {
  enqueue(seconds, std::move(task));
}

void MacMainQueue::terminate() {
  if (beforeEnd_) beforeEnd_();
  [NSApp terminate:nil];
  _exit(0);
}

void MacMainQueue::enqueue(double delaySeconds, std::function<void()> task) {
  if (!task) return;
  // Clamped before the conversions: a double beyond a duration's range is undefined behaviour.
  const double delay = std::isnan(delaySeconds) || delaySeconds < 0
                           ? 0
                           : std::min(delaySeconds, kLongestDelaySeconds);
  const auto offset = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(delay));
  {
    std::lock_guard lock(mutex_);
    tasks_.emplace(Key{std::chrono::steady_clock::now() + offset, nextSequence_++},
                   std::move(task));
  }
  MacMainQueue* queue = this;
  if (delay == 0) {
    dispatch_async(dispatch_get_main_queue(), ^{
      queue->runEarliest();
    });
    return;
  }
  // Rounded up, so that the wake-up never comes before the due time measured above.
  const auto nanoseconds = static_cast<std::int64_t>(std::ceil(delay * NSEC_PER_SEC));
  dispatch_after(dispatch_time(DISPATCH_TIME_NOW, nanoseconds), dispatch_get_main_queue(), ^{
    queue->runEarliest();
  });
}

void MacMainQueue::runEarliest() {
  std::function<void()> task;
  {
    std::lock_guard lock(mutex_);
    if (tasks_.empty()) return;
    auto first = tasks_.begin();
    task = std::move(first->second);
    tasks_.erase(first);
  }
  task();
}

}  // namespace quorvel
