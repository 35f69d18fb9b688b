#include "platform/local/center_access.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <limits>
#include <utility>

#include "base/time.h"

namespace quorvel {

namespace {

constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();
// The worker re-reads the state at least this often while it waits for a time, so that a clock
// that jumps cannot make it sleep far past it.
constexpr std::int64_t kLongestWaitMs = 60 * 60 * 1000;

std::int64_t millisecondsUntil(std::int64_t nowMs, std::int64_t laterMs) {
  if (laterMs <= nowMs) return 0;
  if (nowMs < 0 && laterMs > kInt64Max + nowMs) return kLongestWaitMs;
  return std::min(laterMs - nowMs, kLongestWaitMs);
}

bool apply(CenterAccessEngine::Operation& operation, CenterState& state) {
  return operation.apply && operation.apply(state);
}

void finish(CenterAccessEngine::Operation& operation, const Status& saved) {
  if (operation.finish) operation.finish(saved);
}

}  // namespace

CenterAccessEngine::CenterAccessEngine(CenterStore& store, Clock& clock, FrameMaker frame)
    : store_(store), clock_(clock), frame_(std::move(frame)), link_(std::make_shared<Link>()) {
  link_->engine = this;
}

CenterAccessEngine::~CenterAccessEngine() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (worker_.joinable()) worker_.join();
  std::lock_guard lock(link_->mutex);
  link_->engine = nullptr;
}

void CenterAccessEngine::enqueue(Operation operation) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(operation));
    // Started by the first call that needs it: a run that only reads starts none.
    if (!worker_.joinable() && !stopping_) worker_ = std::thread([this] { runWorker(); });
  }
  wake_.notify_all();
}

void CenterAccessEngine::runInPlaceOrQueue(Operation operation) {
  {
    std::lock_guard lock(mutex_);
    if (worker_.joinable() || stopping_) {
      // Behind what is queued, in the order of the calls.
      queue_.push_back(std::move(operation));
      wake_.notify_all();
      return;
    }
  }
  std::vector<Operation> batch;
  batch.push_back(std::move(operation));
  if (!access(batch, Place::kInPlace)) enqueue(std::move(batch.front()));  // the worker waits
}

Status CenterAccessEngine::runNow(Operation operation) {
  // Reports the outcome, and hands it to the operation, which finishes before this returns.
  Status outcome = Status::Ok();
  std::vector<Operation> batch;
  batch.push_back(
      Operation{std::move(operation.apply),
                [&outcome, finished = std::move(operation.finish)](const Status& saved) {
                  outcome = saved;
                  if (finished) finished(saved);
                }});
  access(batch, Place::kNow);
  return outcome;
}

void CenterAccessEngine::wakeAt(std::optional<std::int64_t> atMs) {
  std::lock_guard lock(mutex_);
  wakeAtMs_ = atMs;
}

CenterAccessEngine::LateEnqueue CenterAccessEngine::lateEnqueue() const {
  return [link = link_](Operation operation) {
    std::lock_guard lock(link->mutex);
    if (link->engine != nullptr) link->engine->enqueue(std::move(operation));
  };
}

void CenterAccessEngine::runWorker() {
  std::unique_lock lock(mutex_);
  auto ready = [this] { return stopping_ || !queue_.empty(); };
  while (true) {
    if (queue_.empty()) {
      if (stopping_) return;
      if (!wakeAtMs_) {
        wake_.wait(lock, ready);
        continue;
      }
      std::int64_t nowMs = millisecondsFromSeconds(clock_.secondsSinceEpoch());
      std::int64_t waitMs = millisecondsUntil(nowMs, *wakeAtMs_);
      if (waitMs > 0 && wake_.wait_for(lock, std::chrono::milliseconds(waitMs), ready)) continue;
      // Otherwise the time has come: an access of its own.
    }
    lock.unlock();
    std::vector<Operation> batch;
    access(batch, Place::kWorker);
    lock.lock();
  }
}

bool CenterAccessEngine::access(std::vector<Operation>& batch, Place place) {
  // The worker's batch takes the queue only once the lock is held, so calls made while another
  // process holds it all go into this one write.
  auto takeQueue = [&] {
    if (place != Place::kWorker) return;
    std::lock_guard lock(mutex_);
    batch.insert(batch.end(), std::make_move_iterator(queue_.begin()),
                 std::make_move_iterator(queue_.end()));
    queue_.clear();
  };
  Frame frame = frame_(place);
  bool applied = false;
  const auto change = [&](CenterState& state) {
    applied = true;
    takeQueue();
    bool changed = apply(frame.first, state);
    for (Operation& operation : batch) changed = apply(operation, state) || changed;
    return apply(frame.last, state) || changed;
  };
  const std::optional<Status> outcome =
      place == Place::kInPlace ? store_.tryUpdate(change) : std::optional(store_.update(change));
  if (!outcome) return false;  // held elsewhere: nothing was done
  if (!applied) takeQueue();
  finish(frame.first, *outcome);
  for (Operation& operation : batch) finish(operation, *outcome);
  finish(frame.last, *outcome);
  return true;
}

}  // namespace quorvel
