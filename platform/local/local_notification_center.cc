#include "platform/local/local_notification_center.h"

#include <atomic>
#include <memory>
#include <utility>

#include "base/time.h"
#include "base/utf8.h"

namespace quorvel {

namespace {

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
      holder_(files, logger),
      engine_(store_, clock, [this](Place place) { return frame(place); }) {}

LocalNotificationCenter::~LocalNotificationCenter() = default;

void LocalNotificationCenter::setDelegate(NotificationCenterDelegate* delegate) {
  delegate_.store(delegate);
  // An access of its own, so that waiting responses reach the delegate now.
  engine_.runInPlaceOrQueue(Operation{});
}

void LocalNotificationCenter::setNotificationCategories(
    const std::vector<NotificationCategory>& categories) {
  std::lock_guard lock(mutex_);
  categories_.clear();
  // Only what the state file keeps unchanged.
  for (const NotificationCategory& category : categories) {
    bool storable = isValidUtf8(category.identifier);
    for (const NotificationAction& action : category.actions) {
      storable = storable && isValidUtf8(action.identifier) && isValidUtf8(action.title);
    }
    if (storable) categories_.push_back(category);
  }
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
  completion(NotificationSettings{seen ? *seen : settingsStatus(store_.readWithoutLock())});
}

void LocalNotificationCenter::requestAuthorization(
    std::uint64_t /*options*/,
    std::function<void(bool granted, std::optional<Error> error)> completion) {
  auto answer = std::make_shared<PermissionAnswer>();
  engine_.runInPlaceOrQueue(
      Operation{[answer](CenterState& state) {
                  *answer = answerPermissionRequest(state);
                  return answer->changed;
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
  engine_.runInPlaceOrQueue(
      Operation{[requests](CenterState& state) {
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
  return removeNow(
      [&](CenterState& state) { return removeByIdentifier(state.pending, identifiers); });
}

Status LocalNotificationCenter::removeDeliveredNotifications(
    const std::vector<std::string>& identifiers) {
  if (identifiers.empty()) return Status::Ok();  // nothing to remove: no access
  return removeNow(
      [&](CenterState& state) { return removeByIdentifier(state.delivered, identifiers); });
}

Status LocalNotificationCenter::removeAllPendingNotificationRequests() {
  return removeNow([](CenterState& state) { return removeAll(state.pending); });
}

Status LocalNotificationCenter::removeAllDeliveredNotifications() {
  return removeNow([](CenterState& state) { return removeAll(state.delivered); });
}

void LocalNotificationCenter::addNotificationRequest(
    NotificationRequest request, std::function<void(std::optional<Error>)> completion) {
  if (std::optional<Error> invalid = invalidRequest(request)) {
    engine_.enqueue(Operation{nullptr, [invalid, completion = std::move(completion)](
                                           const Status&) { completion(invalid); }});
    return;
  }
  auto refusal = std::make_shared<std::optional<Error>>();
  // Always queued: additions made together share one access, and so one room and one write.
  engine_.enqueue(Operation{[this, refusal, request = std::move(request)](CenterState& state) {
                              *refusal = addRequest(
                                  state, request,
                                  millisecondsFromSeconds(clock_.secondsSinceEpoch()), room_);
                              if (refusal->has_value()) return false;
                              std::lock_guard lock(mutex_);
                              replaceCategories(state, categories_);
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

CenterAccessEngine::Frame LocalNotificationCenter::frame(Place place) {
  auto seen = std::make_shared<Access>();
  Operation first{[this, seen, place](CenterState& state) {
                    if (place == Place::kWorker) room_ = AdditionRoom();
                    const std::int64_t nowMs = millisecondsFromSeconds(clock_.secondsSinceEpoch());
                    std::int64_t firstAccessMs;
                    {
                      std::lock_guard lock(mutex_);
                      if (!firstAccessMs_) firstAccessMs_ = nowMs;
                      firstAccessMs = *firstAccessMs_;
                    }
                    Delivery delivery =
                        deliverAtAccess(state, nowMs, firstAccessMs, delegate_.load() != nullptr);
                    seen->toPresent = std::move(delivery.toPresent);
                    return delivery.changed;
                  },
                  [this, seen](const Status& saved) {
                    // Only what the file holds: a change that was not saved is not the status.
                    if (!saved) return;
                    if (seen->authorization) {
                      std::lock_guard lock(mutex_);
                      seenAuthorization_ = seen->authorization;
                    }
                    // Before the completions: a completion may lead the application to end the
                    // process, and a response that has left the file must reach the delegate
                    // before that.
                    for (const StoredResponse& response : seen->responses) {
                      seen->responder->didReceiveNotificationResponse(
                          NotificationResponse{toNotification(response.notification),
                                               response.actionIdentifier},
                          once([this, id = response.id] { releaseResponse(id); }));
                    }
                  }};
  Operation last{[this, seen, place](CenterState& state) {
                   // The removals leave the responses to the accesses of the other calls.
                   if (place != Place::kNow) {
                     seen->responder = delegate_.load();
                     seen->responses = takeResponsesFor(state, seen->responder);
                   }
                   seen->authorization = state.authorizationStatus;
                   engine_.wakeAt(nextFireTime(state));
                   return !seen->responses.empty();
                 },
                 [this, seen, place](const Status& saved) {
                   if (!saved || seen->toPresent.empty()) return;
                   if (place != Place::kNow) return present(seen->toPresent);
                   // A removal's caller does not meet the delegate: the worker presents.
                   engine_.enqueue(Operation{
                       nullptr, [this, seen](const Status&) { present(seen->toPresent); }});
                 }};
  return {std::move(first), std::move(last)};
}

std::vector<StoredResponse> LocalNotificationCenter::takeResponsesFor(
    CenterState& state, NotificationCenterDelegate* delegate) {
  if (delegate == nullptr || state.responses.empty()) return {};
  // Under the state's lock, as the holders' files require; the access has a folder.
  const std::string& directory = store_.directory().value();
  if (!holder_.hold(directory)) return {};
  std::vector<StoredResponse> taken =
      takeResponses(state, holder_.token(),
                    [&](const std::string& other) { return holder_.hasEnded(directory, other); });
  // Nothing of this centre's in the state: its lock is not kept for nothing.
  holder_.releaseIfIdle(directory, state);
  return taken;
}

void LocalNotificationCenter::releaseResponse(const std::string& id) {
  if (!store_.directory()) return;
  const Status released =
      engine_.runNow(Operation{[this, &id](CenterState& state) {
                                 const bool removed = quorvel::releaseResponse(state, id);
                                 holder_.releaseIfIdle(store_.directory().value(), state);
                                 return removed;
                               },
                               nullptr});
  // Still held here: once this process has ended, another run takes it again.
  (void)released;
}

Status LocalNotificationCenter::removeNow(std::function<bool(CenterState&)> change) {
  // Without a folder the centre keeps nothing, so there is nothing to remove.
  if (!store_.directory()) return Status::Ok();
  return engine_.runNow(Operation{std::move(change), nullptr});
}

void LocalNotificationCenter::present(const std::vector<StoredNotification>& notifications) {
  NotificationCenterDelegate* delegate = delegate_.load();
  if (delegate == nullptr) return;
  for (const StoredNotification& entry : notifications) {
    delegate->willPresentNotification(toNotification(entry), once([enqueue = engine_.lateEnqueue(),
                                                                   entry](std::uint64_t options) {
                                        enqueue(presentationRecord(entry, options));
                                      }));
  }
}

LocalNotificationCenter::Operation LocalNotificationCenter::presentationRecord(
    const StoredNotification& presented, std::uint64_t options) {
  return Operation{[presented, options](CenterState& state) {
                     return recordPresentation(state, presented, options);
                   },
                   nullptr};
}

}  // namespace quorvel
