/*
 * Keeps tasks in a map keyed by due time, then a rising sequence number; post and postDelayed both
 * go through enqueue, which adds the task under the mutex and wakes run(). run() waits for the
 * earliest task to fall due, removes it and runs it with the mutex released, checking
 * stopRequested_ between tasks.
 */
#include "platform/posix/main_queue_posix.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>

namespace quorvel {

namespace {

constexpr double kLongestDelaySeconds = 100.0 * 365 * 24 * 3600;

}  // namespace

void PosixMainQueue::post(std::function<void()> task) {
  enqueue(std::chrono::steady_clock::now(), std::move(task));
}

void PosixMainQueue::postDelayed(double seconds, std::function<void()> task) {
  // Clamped before the conversion: a double beyond the duration's range is undefined behaviour.
  double delay = std::isnan(seconds) || seconds < 0 ? 0 : std::min(seconds, kLongestDelaySeconds);
  auto offset = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(delay));
  enqueue(std::chrono::steady_clock::now() + offset, std::move(task));
}

void PosixMainQueue::terminate() { _exit(0); }

void PosixMainQueue::run() {
  std::unique_lock lock(mutex_);
  while (!stopRequested_) {
    if (tasks_.empty()) {
      wake_.wait(lock);
      continue;
    }
    auto first = tasks_.begin();
    // It waits until the earliest due time, not a fixed sleep, because a post of an earlier task
    // notifies wake_ and the loop then re-checks the new first entry.
    if (first->first.first > std::chrono::steady_clock::now()) {
      wake_.wait_until(lock, first->first.first);
      continue;
    }
    std::function<void()> task = std::move(first->second);
    tasks_.erase(first);
    lock.unlock();
    task();
    task = nullptr;  // the task's captures may post; they are released before the lock is taken
    lock.lock();
  }
  // Cleared so that a later run() is not ended at once by this stop.
  stopRequested_ = false;
}

void PosixMainQueue::stop() {
  {
    std::lock_guard lock(mutex_);
    stopRequested_ = true;
  }
  wake_.notify_all();
}

void PosixMainQueue::enqueue(TimePoint due, std::function<void()> task) {
  if (!task) return;
  {
    std::lock_guard lock(mutex_);
    tasks_.emplace(Key{due, nextSequence_++}, std::move(task));
  }
  wake_.notify_all();
}

}  // namespace quorvel
