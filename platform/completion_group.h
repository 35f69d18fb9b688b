// A completion group: counts outstanding work and runs a task on the main queue once every enter
// has been matched by a leave.
#ifndef QUORVEL_PLATFORM_COMPLETION_GROUP_H_
#define QUORVEL_PLATFORM_COMPLETION_GROUP_H_

#include <cstdint>
#include <functional>
#include <mutex>

#include "platform/host_services.h"

namespace quorvel {

// Safe for concurrent access.
class CompletionGroup {
 public:
  explicit CompletionGroup(MainQueue& mainQueue) : mainQueue_(mainQueue) {}
  CompletionGroup(const CompletionGroup&) = delete;
  CompletionGroup& operator=(const CompletionGroup&) = delete;

  void enter();
  // REQUIRES: a matching enter.
  void leave();
  // Posts `task` to the main queue once the count is zero: at once when it already is, otherwise
  // after the last leave. Only one notification task is kept.
  void notify(std::function<void()> task);

 private:
  MainQueue& mainQueue_;
  std::mutex mutex_;
  std::int64_t outstanding_ = 0;
  std::function<void()> task_;
};

}  // namespace quorvel

#endif  // QUORVEL_PLATFORM_COMPLETION_GROUP_H_
