// How the local notification centre reaches its state: each access locks the state file, reads
// it, applies a batch of operations and writes it once (CenterStore), on the calling thread or on
// a worker thread that gathers the operations queued meanwhile into one access.
#ifndef QUORVEL_PLATFORM_LOCAL_CENTER_ACCESS_H_
#define QUORVEL_PLATFORM_LOCAL_CENTER_ACCESS_H_

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/error.h"
#include "platform/host_services.h"
#include "platform/local/center_state.h"
#include "platform/local/center_store.h"

namespace quorvel {

// Runs operations on the centre's state, one access under the state file's lock at a time:
// - enqueue() hands an operation to the worker thread, which the first call starts. The worker
//   takes everything queued once it holds the lock, applies it in the order of the calls in one
//   read-modify-write with at most one write, then finishes each operation in that order.
// - runInPlaceOrQueue() makes the access on the calling thread, before the call returns, while no
//   worker runs and nobody holds the lock; else it queues the operation behind the others.
// - runNow() makes the access on the calling thread, waiting for the lock, worker or not.
// - The worker also makes an access of its own at the time given by wakeAt() (it sleeps at most
//   an hour at a time, so that a clock that jumps cannot make it sleep far past that time).
// Every access is framed: the frame's first operation opens it and its last closes it, around the
// operations of the batch, applied and finished in that order. Safe for concurrent access.
class CenterAccessEngine {
 public:
  // One piece of work. `apply` runs on the state under the lock and says whether it changed it;
  // `finish` runs afterwards with the outcome of reading and writing the state (when reading
  // failed, no `apply` of the access was called). Either may be empty.
  struct Operation {
    std::function<bool(CenterState&)> apply;
    std::function<void(const Status& saved)> finish;
  };

  // Where an access runs.
  enum class Place { kInPlace, kWorker, kNow };
  // The operations that open and close one access.
  struct Frame {
    Operation first;
    Operation last;
  };
  using FrameMaker = std::function<Frame(Place place)>;

  // `store`, `clock` (the wall clock for wakeAt) and what `frame` uses must outlive the engine.
  CenterAccessEngine(CenterStore& store, Clock& clock, FrameMaker frame);
  // Runs the operations still queued, then stops and joins the worker.
  ~CenterAccessEngine();
  CenterAccessEngine(const CenterAccessEngine&) = delete;
  CenterAccessEngine& operator=(const CenterAccessEngine&) = delete;

  CenterStore& store() { return store_; }

  void enqueue(Operation operation);
  void runInPlaceOrQueue(Operation operation);
  // The outcome of reading and writing the state.
  Status runNow(Operation operation);
  // The worker makes an access of its own at `atMs` (wall-clock milliseconds since the Unix
  // epoch), once it has started; none: only for queued operations.
  void wakeAt(std::optional<std::int64_t> atMs);

  // Enqueues while the engine exists and drops the operation once it is gone: for callbacks that
  // others may call at any time.
  using LateEnqueue = std::function<void(Operation)>;
  LateEnqueue lateEnqueue() const;

 private:
  void runWorker();
  // One access: `batch`, and on the worker everything queued once the lock is held; false, with
  // nothing done, when `place` is kInPlace and another holder has the lock.
  bool access(std::vector<Operation>& batch, Place place);

  struct Link {
    std::mutex mutex;
    CenterAccessEngine* engine = nullptr;
  };

  CenterStore& store_;
  Clock& clock_;
  const FrameMaker frame_;
  std::shared_ptr<Link> link_;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Operation> queue_;           // guarded by mutex_
  bool stopping_ = false;                 // guarded by mutex_
  std::optional<std::int64_t> wakeAtMs_;  // guarded by mutex_
  std::thread worker_;                    // started by the first enqueue; set under mutex_
};

}  // namespace quorvel

#endif  // QUORVEL_PLATFORM_LOCAL_CENTER_ACCESS_H_
