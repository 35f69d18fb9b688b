#include "base/completion_group.h"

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
  if (ready) post_(std::move(ready));
}

void CompletionGroup::notify(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    if (outstanding_ != 0) {
      task_ = std::move(task);
      return;
    }
  }
  post_(std::move(task));
}

}  // namespace quorvel
