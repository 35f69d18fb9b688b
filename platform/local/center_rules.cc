#include "platform/local/center_rules.h"

#include <algorithm>
#include <map>
#include <utility>

#include "platform/local/center_state_json.h"

namespace quorvel {

PermissionAnswer answerPermissionRequest(CenterState& state) {
  if (state.authorizationStatus != kAuthorizationNotDetermined) {
    return {.granted = state.authorizationStatus == kAuthorizationAuthorized ||
                       state.authorizationStatus == kAuthorizationProvisional};
  }
  switch (state.promptAnswer) {
    case PromptAnswer::kAllow:
      state.authorizationStatus = kAuthorizationAuthorized;
      return {.granted = true, .changed = true};
    case PromptAnswer::kDeny:
      state.authorizationStatus = kAuthorizationDenied;
      return {.changed = true};
    case PromptAnswer::kNever:
      return {.answered = false};
  }
  return {.answered = false};
}

std::int64_t settingsStatus(const ErrorOr<CenterState>& read) {
  return read ? read.value().authorizationStatus : kAuthorizationNotDetermined;
}

std::optional<Error> invalidRequest(const NotificationRequest& request) {
  if (!isStorable(request)) {
    return Error{kCenterStateErrorDomain, kCenterRequestInvalidCode,
                 "the notification request holds text that is not valid UTF-8"};
  }
  if (!(request.trigger.timeInterval > 0)) {
    return Error{kCenterStateErrorDomain, kCenterRequestInvalidCode,
                 "the time interval of the trigger must be a number of seconds above 0"};
  }
  return std::nullopt;
}

bool AdditionRoom::admit(const CenterState& state, const StoredNotification& entry) {
  if (!bytes_) bytes_ = serializeCenterState(state).size();
  std::size_t bytes = *bytes_ + serializedEntryBytes(entry);
  for (const StoredNotification& replaced : state.pending) {
    if (replaced.request.identifier == entry.request.identifier) {
      bytes -= std::min(bytes, serializedEntryBytes(replaced) - kListEntrySeparatorBytes);
      break;
    }
  }
  if (bytes > limit_) return false;
  bytes_ = bytes;
  return true;
}

std::optional<Error> addRequest(CenterState& state, const NotificationRequest& request,
                                std::int64_t nowMs, AdditionRoom& room) {
  if (state.authorizationStatus != kAuthorizationAuthorized &&
      state.authorizationStatus != kAuthorizationProvisional) {
    return Error{kNotificationErrorDomain, kNotificationsNotAllowedCode,
                 "Notifications are not allowed for this application"};
  }
  StoredNotification entry{request, fireTimeMs(nowMs, request.trigger.timeInterval), std::nullopt};
  if (!room.admit(state, entry)) {
    return Error{kCenterStateErrorDomain, kCenterStateFullCode,
                 "the notification centre is full: this notification would grow its state past " +
                     std::to_string(room.limit()) + " bytes"};
  }
  addOrReplacePending(state, std::move(entry));
  return std::nullopt;
}

Delivery deliverAtAccess(CenterState& state, std::int64_t nowMs, std::int64_t firstAccessMs,
                         bool presenting) {
  Delivery delivery;
  std::vector<StoredNotification> due = deliverDueRequests(state, nowMs);
  delivery.changed = !due.empty();
  if (!presenting) return delivery;
  for (StoredNotification& entry : due) {
    if (entry.fireAtMs > firstAccessMs) delivery.toPresent.push_back(std::move(entry));
  }
  return delivery;
}

std::vector<StoredResponse> takeResponses(
    CenterState& state, const std::string& holder,
    const std::function<bool(const std::string& holder)>& holderEnded) {
  std::vector<StoredResponse> taken;
  std::map<std::string, bool, std::less<>> ended;
  for (StoredResponse& response : state.responses) {
    if (response.holder == holder) continue;
    if (!response.holder.empty()) {
      auto known = ended.find(response.holder);
      if (known == ended.end()) {
        known = ended.emplace(response.holder, holderEnded(response.holder)).first;
      }
      if (!known->second) continue;
    }
    response.holder = holder;
    taken.push_back(response);
  }
  return taken;
}

bool releaseResponse(CenterState& state, std::string_view id) {
  return std::erase_if(state.responses,
                       [&](const StoredResponse& response) { return response.id == id; }) > 0;
}

std::optional<std::int64_t> nextFireTime(const CenterState& state) {
  std::optional<std::int64_t> next;
  for (const StoredNotification& entry : state.pending) {
    next = std::min(next.value_or(entry.fireAtMs), entry.fireAtMs);
  }
  return next;
}

bool recordPresentation(CenterState& state, const StoredNotification& presented,
                        std::uint64_t options) {
  for (StoredNotification& entry : state.delivered) {
    if (entry.request.identifier == presented.request.identifier &&
        entry.fireAtMs == presented.fireAtMs) {
      entry.presentationOptions = options;
      return true;
    }
  }
  return false;
}

bool removeAll(std::vector<StoredNotification>& entries) {
  const bool changed = !entries.empty();
  entries.clear();
  return changed;
}

}  // namespace quorvel
