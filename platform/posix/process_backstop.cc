/*
 * Holds at most one armed deadline, the earliest, with its last words, and a watcher thread that
 * sleeps on changed_ until that deadline passes, then runs the last words and end_ outside the
 * lock. The thread starts from watch(), which endAfter calls itself under kAtOnce and
 * backstopBeforeBlocking calls through the global pointer otherwise; the destructor sets stopping_
 * and joins it.
 */
#include "platform/posix/process_backstop.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <utility>

namespace quorvel {

namespace {

std::atomic<ProcessBackstop*> processBackstop{nullptr};

}  // namespace

void setProcessBackstop(ProcessBackstop* backstop) { processBackstop.store(backstop); }

void backstopBeforeBlocking() {
  if (ProcessBackstop* backstop = processBackstop.load()) backstop->watch();
}

ProcessBackstop::ProcessBackstop(std::function<void()> end, Start start)
    : end_(std::move(end)), start_(start) {}

void ProcessBackstop::watch() {
  std::lock_guard lock(mutex_);
  if (started_ || stopping_) return;
  started_ = true;
  thread_ = std::thread([this] { run(); });
}

ProcessBackstop::~ProcessBackstop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void ProcessBackstop::endAfter(double seconds, std::function<void()> lastWords) {
  // Clamped before the conversion: a double beyond the duration's range is undefined behaviour.
  const double delay = std::isnan(seconds) || seconds < 0 ? 0 : std::min(seconds, 1e9);
  const Clock::time_point deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                        std::chrono::duration<double>(delay));
  {
    std::lock_guard lock(mutex_);
    // A later deadline is ignored, and so is an equal one, which keeps the first last words.
    if (deadline_ && *deadline_ <= deadline) return;
    deadline_ = deadline;
    lastWords_ = std::move(lastWords);
  }
  changed_.notify_all();
  if (start_ == Start::kAtOnce) watch();
}

void ProcessBackstop::run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (!deadline_) {
      changed_.wait(lock);
      continue;
    }
    if (Clock::now() < *deadline_) {
      changed_.wait_until(lock, *deadline_);
      continue;
    }
    std::function<void()> lastWords = std::move(lastWords_);
    // Cleared before ending so that, if end_ returns as a test's may, the loop waits for a fresh
    // deadline instead of ending again.
    deadline_.reset();
    lock.unlock();
    if (lastWords) lastWords();
    end_();
    lock.lock();
  }
}

}  // namespace quorvel
