#include "platform/local/local_notification_center.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <iterator>
#include <limits>
#include <memory>
#include <utility>

#include "base/paths.h"
#include "base/time.h"
#include "platform/local/center_state_json.h"

namespace quorvel {

namespace {

constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();
// The worker re-reads the state at least this often while a request is pending, so that a clock
// that jumps cannot make it sleep far past a fire time.
constexpr std::int64_t kLongestWaitMs = 60 * 60 * 1000;

std::int64_t millisecondsUntil(std::int64_t nowMs, std::int64_t laterMs) {
  if (laterMs <= nowMs) return 0;
  if (nowMs < 0 && laterMs > kInt64Max + nowMs) return kLongestWaitMs;
  return std::min(laterMs - nowMs, kLongestWaitMs);
}

// Wraps a callback so that only its first call has an effect, whatever threads call it.
template <typename Callback>
auto once(Callback callback) {
  auto called = std::make_shared<std::atomic<bool>>(false);
  return [called, callback = std::move(callback)](auto&&... args) {
    if (!called->exchange(true)) callback(std::forward<decltype(args)>(args)...);
  };
}

}  // namespace

LocalNotificationCenter::LocalNotificationCenter(ErrorOr<std::string> stateDirectory,
                                                 FileSystem& files, Clock& clock, Logger* logger,
                                                 PresenterWakeup* presenter)
    : store_(std::move(stateDirectory), files, clock, logger, presenter),
      clock_(clock),
      link_(std::make_shared<CallbackLink>()) {
  link_->center = this;
}

LocalNotificationCenter::~LocalNotificationCenter() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (worker_.joinable()) worker_.join();
  std::lock_guard lock(link_->mutex);
  link_->center = nullptr;
}

void LocalNotificationCenter::setDelegate(NotificationCenterDelegate* delegate) {
  delegate_.store(delegate);
  // An access of its own, so that waiting responses reach the delegate now.
  runInPlaceOrQueue(Operation{});
}

void LocalNotificationCenter::getNotificationSettings(
    std::function<void(NotificationSettings)> completion) {
  // Without the state's lock, which a writer (a process stopped while it holds it) may keep: the
  // status this process's last access saw, else the file as it is now.
  std::optional<std::int64_t> seen;
  {
    std::lock_guard lock(mutex_);
    seen = seenAuthorization_;
  }
  if (!seen) {
    const ErrorOr<CenterState> state = store_.readWithoutLock();
    seen = state ? state.value().authorizationStatus : kAuthorizationNotDetermined;
  }
  completion(NotificationSettings{*seen});
}

bool LocalNotificationCenter::takeResponses(CenterState& state, Handouts& handouts) {
  handouts.responder = delegate_.load();
  if (handouts.responder == nullptr || state.responses.empty()) return false;
  handouts.responses = std::exchange(state.responses, {});
  return true;
}

void LocalNotificationCenter::noteAccess(const CenterState& state, AccessSeen& seen) {
  std::optional<std::int64_t> next;
  for (const StoredNotification& entry : state.pending) {
    next = std::min(next.value_or(entry.fireAtMs), entry.fireAtMs);
  }
  seen.authorization = state.authorizationStatus;
  std::lock_guard lock(mutex_);
  nextFireAtMs_ = next;
}

void LocalNotificationCenter::rememberAccess(const Status& saved, const AccessSeen& seen) {
  // Only what the file holds: a change that was not saved is not the status.
  if (!saved || !seen.authorization) return;
  std::lock_guard lock(mutex_);
  seenAuthorization_ = seen.authorization;
}

void LocalNotificationCenter::requestAuthorization(
    std::uint64_t /*options*/,
    std::function<void(bool granted, std::optional<Error> error)> completion) {
  struct Answer {
    bool answered = true;
    bool granted = false;
  };
  auto answer = std::make_shared<Answer>();
  runInPlaceOrQueue(Operation{[answer](CenterState& state) {
                                if (state.authorizationStatus != kAuthorizationNotDetermined) {
                                  answer->granted =
                                      state.authorizationStatus == kAuthorizationAuthorized ||
                                      state.authorizationStatus == kAuthorizationProvisional;
                                  return false;
                                }
                                switch (state.promptAnswer) {
                                  case PromptAnswer::kAllow:
                                    state.authorizationStatus = kAuthorizationAuthorized;
                                    answer->granted = true;
                                    return true;
                                  case PromptAnswer::kDeny:
                                    state.authorizationStatus = kAuthorizationDenied;
                                    return true;
                                  case PromptAnswer::kNever:
                                    answer->answered = false;
                                    return false;
                                }
                                return false;
                              },
                              [answer, completion = std::move(completion)](const Status& saved) {
                                if (!saved) {
                                  completion(false, saved.error());
                                } else if (answer->answered) {
                                  completion(answer->granted, std::nullopt);
                                }
                              }});
}

void LocalNotificationCenter::getPendingNotificationRequests(
    std::function<void(ErrorOr<std::vector<NotificationRequest>>)> completion) {
  auto requests = std::make_shared<std::vector<NotificationRequest>>();
  runInPlaceOrQueue(Operation{[requests](CenterState& state) {
                                for (const StoredNotification& entry : state.pending)
                                  requests->push_back(entry.request);
                                return false;
                              },
                              [requests, completion = std::move(completion)](const Status& saved) {
                                if (!saved) {
                                  completion(saved.error());
                                } else {
                                  completion(std::move(*requests));
                                }
                              }});
}

Status LocalNotificationCenter::removePendingNotificationRequests(
    const std::vector<std::string>& identifiers) {
  if (identifiers.empty()) return Status::Ok();  // nothing to remove: no access
  return updateNow(
      [&](CenterState& state) { return removeByIdentifier(state.pending, identifiers); });
}

Status LocalNotificationCenter::removeDeliveredNotifications(
    const std::vector<std::string>& identifiers) {
  if (identifiers.empty()) return Status::Ok();  // nothing to remove: no access
  return updateNow(
      [&](CenterState& state) { return removeByIdentifier(state.delivered, identifiers); });
}

Status LocalNotificationCenter::removeAllPendingNotificationRequests() {
  return updateNow([](CenterState& state) {
    bool changed = !state.pending.empty();
    state.pending.clear();
    return changed;
  });
}

Status LocalNotificationCenter::removeAllDeliveredNotifications() {
  return updateNow([](CenterState& state) {
    bool changed = !state.delivered.empty();
    state.delivered.clear();
    return changed;
  });
}

void LocalNotificationCenter::addNotificationRequest(
    NotificationRequest request, std::function<void(std::optional<Error>)> completion) {
  std::optional<Error> invalid;
  if (!isStorable(request)) {
    invalid = Error{kCenterStateErrorDomain, kCenterRequestInvalidCode,
                    "the notification request holds text that is not valid UTF-8"};
  } else if (!(request.trigger.timeInterval > 0)) {
    invalid = Error{kCenterStateErrorDomain, kCenterRequestInvalidCode,
                    "the time interval of the trigger must be a number of seconds above 0"};
  }
  if (invalid) {
    enqueue(Operation{nullptr, [invalid, completion = std::move(completion)](const Status&) {
                        completion(invalid);
                      }});
    return;
  }
  auto refusal = std::make_shared<std::optional<Error>>();
  enqueue(Operation{[this, refusal, request = std::move(request)](CenterState& state) {
                      if (state.authorizationStatus != kAuthorizationAuthorized &&
                          state.authorizationStatus != kAuthorizationProvisional) {
                        *refusal = Error{kNotificationErrorDomain, kNotificationsNotAllowedCode,
                                         "Notifications are not allowed for this application"};
                        return false;
                      }
                      std::int64_t nowMs = millisecondsFromSeconds(clock_.secondsSinceEpoch());
                      StoredNotification entry{
                          request, fireTimeMs(nowMs, request.trigger.timeInterval), std::nullopt};
                      if (!roomFor(state, entry)) {
                        *refusal = Error{
                            kCenterStateErrorDomain, kCenterStateFullCode,
                            "the notification centre is full: this notification would grow its "
                            "state past " +
                                std::to_string(kMaxCenterStateBytes - kCenterStateHeadroomBytes) +
                                " bytes"};
                        return false;
                      }
                      addOrReplacePending(state, std::move(entry));
                      return true;
                    },
                    [refusal, completion = std::move(completion)](const Status& saved) {
                      if (*refusal) {
                        completion(*refusal);
                      } else if (!saved) {
                        completion(saved.error());
                      } else {
                        completion(std::nullopt);
                      }
                    }});
}

void LocalNotificationCenter::runInPlaceOrQueue(Operation operation) {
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
  if (!access(batch, /*wait=*/false)) enqueue(std::move(batch.front()));  // the worker waits
}

void LocalNotificationCenter::enqueue(Operation operation) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(operation));
    // Started by the first call that needs it: a run that only reads the status starts none.
    if (!worker_.joinable() && !stopping_) worker_ = std::thread([this] { runWorker(); });
  }
  wake_.notify_all();
}

void LocalNotificationCenter::runWorker() {
  std::unique_lock lock(mutex_);
  auto ready = [this] { return stopping_ || !queue_.empty(); };
  while (true) {
    if (queue_.empty()) {
      if (stopping_) return;
      if (!nextFireAtMs_) {
        wake_.wait(lock, ready);
        continue;
      }
      std::int64_t nowMs = millisecondsFromSeconds(clock_.secondsSinceEpoch());
      std::int64_t waitMs = millisecondsUntil(nowMs, *nextFireAtMs_);
      if (waitMs > 0 && wake_.wait_for(lock, std::chrono::milliseconds(waitMs), ready)) continue;
      // Otherwise the next request is due: an access of its own delivers it.
    }
    lock.unlock();
    runBatch();
    lock.lock();
  }
}

void LocalNotificationCenter::runBatch() {
  std::vector<Operation> batch;
  access(batch, /*wait=*/true);
}

bool LocalNotificationCenter::access(std::vector<Operation>& batch, bool wait) {
  // The worker's batch takes the queue only once the lock is held, so calls made while another
  // process holds it all go into this one write.
  auto takeQueue = [&] {
    if (!wait) return;
    std::lock_guard lock(mutex_);
    batch.insert(batch.end(), std::make_move_iterator(queue_.begin()),
                 std::make_move_iterator(queue_.end()));
    queue_.clear();
  };
  Handouts handouts;
  AccessSeen seen;
  bool applied = false;
  const auto change = [&](CenterState& state) {
    applied = true;
    if (wait) batchBytes_.reset();
    takeQueue();
    bool changed = false;
    deliverDue(state, handouts, changed);
    for (Operation& operation : batch) {
      if (operation.apply && operation.apply(state)) changed = true;
    }
    if (takeResponses(state, handouts)) changed = true;
    noteAccess(state, seen);
    return changed;
  };
  const std::optional<Status> outcome = wait ? store_.update(change) : store_.tryUpdate(change);
  if (!outcome) return false;  // held elsewhere: nothing was done
  const Status& saved = *outcome;
  if (!applied) takeQueue();
  rememberAccess(saved, seen);
  // Responses first: a completion may lead the application to end the process, and a response
  // that has left the file must reach the delegate before that.
  if (saved) handOutResponses(handouts);
  for (Operation& operation : batch) {
    if (operation.finish) operation.finish(saved);
  }
  if (saved) present(handouts.toPresent);
  return true;
}

void LocalNotificationCenter::deliverDue(CenterState& state, Handouts& handouts, bool& changed) {
  std::int64_t nowMs = millisecondsFromSeconds(clock_.secondsSinceEpoch());
  std::int64_t firstAccessMs;
  {
    std::lock_guard lock(mutex_);
    if (!firstAccessMs_) firstAccessMs_ = nowMs;
    firstAccessMs = *firstAccessMs_;
  }
  std::vector<StoredNotification> due = deliverDueRequests(state, nowMs);
  if (due.empty()) return;
  changed = true;
  if (delegate_.load() == nullptr) return;
  for (StoredNotification& entry : due) {
    if (entry.fireAtMs > firstAccessMs) handouts.toPresent.push_back(std::move(entry));
  }
}

bool LocalNotificationCenter::roomFor(const CenterState& state, const StoredNotification& entry) {
  if (!batchBytes_) batchBytes_ = serializeCenterState(state).size();
  std::size_t bytes = *batchBytes_ + serializedEntryBytes(entry);
  for (const StoredNotification& replaced : state.pending) {
    if (replaced.request.identifier == entry.request.identifier) {
      bytes -= std::min(bytes, serializedEntryBytes(replaced) - kListEntrySeparatorBytes);
      break;
    }
  }
  if (bytes > kMaxCenterStateBytes - kCenterStateHeadroomBytes) return false;
  batchBytes_ = bytes;
  return true;
}

Status LocalNotificationCenter::updateNow(const std::function<bool(CenterState&)>& change) {
  // Without a folder the centre keeps nothing, so there is nothing to remove.
  if (!store_.directory()) return Status::Ok();
  Handouts handouts;
  AccessSeen seen;
  Status saved = store_.update([&](CenterState& state) {
    bool changed = false;
    deliverDue(state, handouts, changed);
    changed = change(state) || changed;
    noteAccess(state, seen);
    return changed;
  });
  rememberAccess(saved, seen);
  if (saved && !handouts.toPresent.empty()) {
    auto presenting = std::make_shared<Handouts>(std::move(handouts));
    enqueue(
        Operation{nullptr, [this, presenting](const Status&) { present(presenting->toPresent); }});
  }
  return saved;
}

void LocalNotificationCenter::present(const std::vector<StoredNotification>& notifications) {
  NotificationCenterDelegate* delegate = delegate_.load();
  if (delegate == nullptr) return;
  for (const StoredNotification& entry : notifications) {
    delegate->willPresentNotification(
        toNotification(entry), once([link = link_, entry](std::uint64_t options) {
          enqueueFromCallback(link, presentationRecord(entry, options));
        }));
  }
}

void LocalNotificationCenter::handOutResponses(const Handouts& handouts) {
  for (const StoredResponse& response : handouts.responses) {
    handouts.responder->didReceiveNotificationResponse(
        NotificationResponse{toNotification(response.notification), response.actionIdentifier},
        [] {});
  }
}

void LocalNotificationCenter::enqueueFromCallback(const std::shared_ptr<CallbackLink>& link,
                                                  Operation operation) {
  std::lock_guard lock(link->mutex);
  if (link->center != nullptr) link->center->enqueue(std::move(operation));
}

LocalNotificationCenter::Operation LocalNotificationCenter::presentationRecord(
    const StoredNotification& presented, std::uint64_t options) {
  return Operation{[presented, options](CenterState& state) {
                     for (StoredNotification& entry : state.delivered) {
                       if (entry.request.identifier == presented.request.identifier &&
                           entry.fireAtMs == presented.fireAtMs) {
                         entry.presentationOptions = options;
                         return true;
                       }
                     }
                     return false;
                   },
                   nullptr};
}

}  // namespace quorvel
