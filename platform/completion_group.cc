#include "platform/completion_group.h"

#include <utility>

namespace quorvel {

void CompletionGroup::enter() {
  std::lock_guard lock(mutex_);
  ++outstanding_;
}

void CompletionGroup::leave() {
  std::function<void()> ready;
  {
    std::lock_guard lock(mutex_);
    if (outstanding_ > 0) --outstanding_;
    if (outstanding_ == 0 && task_) ready = std::exchange(task_, nullptr);
  }
  if (ready) mainQueue_.post(std::move(ready));
}

void CompletionGroup::notify(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    if (outstanding_ != 0) {
      task_ = std::move(task);
      return;
    }
  }
  mainQueue_.post(std::move(task));
}

}  // namespace quorvel
