// A completion group: counts outstanding work and hands a task to a poster (the main queue) once
// every enter has been matched by a leave.
#ifndef QUORVEL_BASE_COMPLETION_GROUP_H_
#define QUORVEL_BASE_COMPLETION_GROUP_H_

#include <cstdint>
#include <functional>
#include <mutex>

namespace quorvel {

// Safe for concurrent access.
class CompletionGroup {
 public:
  using Poster = std::function<void(std::function<void()> task)>;

  // `post` hands the notification task on, e.g. to the main queue.
  explicit CompletionGroup(Poster post) : post_(std::move(post)) {}
  CompletionGroup(const CompletionGroup&) = delete;
  CompletionGroup& operator=(const CompletionGroup&) = delete;

  void enter();
  // REQUIRES: a matching enter.
  void leave();
  // Posts `task` once the count is zero: at once when it already is, otherwise after the last
  // leave. Only one notification task is kept.
  void notify(std::function<void()> task);

 private:
  Poster post_;
  std::mutex mutex_;
  std::int64_t outstanding_ = 0;
  std::function<void()> task_;
};

}  // namespace quorvel

#endif  // QUORVEL_BASE_COMPLETION_GROUP_H_
