// The rules of the local notification centre: what each of its calls and each of its accesses
// does to its state. Plain functions over CenterState: no files, no threads, no clock (the time
// is an argument). LocalNotificationCenter applies them inside the accesses of its
// CenterAccessEngine.
#ifndef QUORVEL_PLATFORM_LOCAL_CENTER_RULES_H_
#define QUORVEL_PLATFORM_LOCAL_CENTER_RULES_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/local/center_state.h"
#include "platform/local/center_store.h"
#include "platform/notification_center.h"

namespace quorvel {

// ---- Permission ----

// What a permission request answers.
struct PermissionAnswer {
  // False when the simulated person never answers: the completion is not called.
  bool answered = true;
  bool granted = false;
  // Whether the answer changed the state (it set the status).
  bool changed = false;

  bool operator==(const PermissionAnswer&) const = default;
};

// Asks the simulated person only when the status is not determined: "allow" authorises (granted),
// "deny" denies (not granted), "never" leaves the request unanswered and the status as it is.
// Any other status stays, and answers granted when it is authorised or provisional.
PermissionAnswer answerPermissionRequest(CenterState& state);

// The status that a settings query answers for the state read without the lock: the state's, or
// not determined when it could not be read.
std::int64_t settingsStatus(const ErrorOr<CenterState>& read);

// ---- Additions ----

// Why the request can never be added, whatever the state: a string that is not valid UTF-8
// (kCenterRequestInvalidCode), an interval that is not a number of seconds above 0 (the same
// code). None when it may be.
std::optional<Error> invalidRequest(const NotificationRequest& request);

// The room that the additions of one access may fill: the state's text may grow to `limit`
// bytes. The first addition measures the state as it is; each later one is measured against that
// size grown by the additions let in before it, so that additions that each fit alone but not
// together are not all let in. One room per access, and the state may change between additions
// only through the additions it let in (and changes that do not grow the text notably, such as a
// status or a presentation noted).
class AdditionRoom {
 public:
  explicit AdditionRoom(std::size_t limit = kMaxCenterStateBytes - kCenterStateHeadroomBytes)
      : limit_(limit) {}

  std::size_t limit() const { return limit_; }
  // Whether the state, with `entry` added in place of the pending request with its identifier,
  // stays within the limit; when it does, `entry` is counted in.
  bool admit(const CenterState& state, const StoredNotification& entry);

 private:
  std::size_t limit_;
  std::optional<std::size_t> bytes_;  // the state's text as the additions let in so far make it
};

// Adds `request`, due its interval after `nowMs`, in place of the pending request with its
// identifier, or appends it. Refused, and the state left as it is, with UNErrorDomain code 1
// unless the status is authorised or provisional, and with kCenterStateFullCode when `room` has
// no room for it. REQUIRES: invalidRequest(request) is none.
std::optional<Error> addRequest(CenterState& state, const NotificationRequest& request,
                                std::int64_t nowMs, AdditionRoom& room);

// ---- What every access does ----

// What an access delivered.
struct Delivery {
  // Whether a request fell due (and so the state changed).
  bool changed = false;
  // The requests that fell due after `firstAccessMs`, in order of fire time, for the delegate to
  // present; none without `presenting`. Those already due at the centre's first access are
  // delivered without being presented.
  std::vector<StoredNotification> toPresent;
};

// Delivers the pending requests whose fire time is at or before `nowMs` (deliverDueRequests).
Delivery deliverAtAccess(CenterState& state, std::int64_t nowMs, std::int64_t firstAccessMs,
                         bool presenting);

// Takes the responses for a delegate: those that no centre holds, and those whose holder has
// ended (`holderEnded`, asked once per holder). Each one taken stays in the state, marked as held
// by `holder`, until the delegate is done with it (releaseResponse); so each goes to one centre
// at a time, and one whose centre ends first goes to a later one. Responses held by `holder`
// already, or by a holder that has not ended, stay as they are.
std::vector<StoredResponse> takeResponses(
    CenterState& state, const std::string& holder,
    const std::function<bool(const std::string& holder)>& holderEnded);

// Removes the response `id`: its delegate is done with it. Whether it was there.
bool releaseResponse(CenterState& state, std::string_view id);

// The earliest fire time of the pending requests; none when nothing is pending.
std::optional<std::int64_t> nextFireTime(const CenterState& state);

// Notes the options that the application answered for a presented notification in its delivered
// entry (the one with its identifier and fire time). Whether it found the entry.
bool recordPresentation(CenterState& state, const StoredNotification& presented,
                        std::uint64_t options);

// ---- Removals ----

// Removes every entry. Whether there was one: removing from an empty list changes nothing.
bool removeAll(std::vector<StoredNotification>& entries);

}  // namespace quorvel

#endif  // QUORVEL_PLATFORM_LOCAL_CENTER_RULES_H_
