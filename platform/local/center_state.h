// The state of the local notification centre and what happens to it. Pure values and functions:
// no files, no threads.
#ifndef QUORVEL_PLATFORM_LOCAL_CENTER_STATE_H_
#define QUORVEL_PLATFORM_LOCAL_CENTER_STATE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/notification_center.h"

namespace quorvel {

// Domain of errors about the local centre's own state: a state file that does not parse, a
// request that the file cannot hold.
inline constexpr const char* kCenterStateErrorDomain = "QuorvelLocalCenterErrorDomain";
inline constexpr std::int64_t kCenterStateCorruptCode = 1;
inline constexpr std::int64_t kCenterRequestInvalidCode = 2;
// The state would grow past what the centre keeps (kMaxCenterStateBytes): the change that would
// grow it is refused.
inline constexpr std::int64_t kCenterStateFullCode = 3;

// What the simulated person answers when the application asks for permission.
enum class PromptAnswer { kAllow, kDeny, kNever };

// "allow", "deny" or "never".
std::string_view promptAnswerName(PromptAnswer answer);
// None for any other text (exact, case-sensitive).
std::optional<PromptAnswer> parsePromptAnswer(std::string_view name);

// The status of one of the words of authorizationName (platform/notification_center.h) (exact,
// case-sensitive); none for any other text.
std::optional<std::int64_t> parseAuthorizationName(std::string_view name);

// Where a notification is on the desktop: the session bus it was shown on (the bus's id, which a
// bus started again does not share), the unique name of the notification server's connection on
// that bus, and the id that server gave it.
struct DesktopPlace {
  std::string bus;
  std::string server;
  std::uint32_t id = 0;

  bool operator==(const DesktopPlace&) const = default;
};

// What the desktop presenter has done with a delivered notification.
enum class DesktopStatus {
  // No presenter has looked at it yet.
  kUnseen,
  // To show when the notification server has room: it fell due while a presenter looked, or the
  // server took it away without the person's answer (a notification of ours displaced it, the
  // server left, the presenter ended).
  kWaiting,
  // On the desktop (desktopPlace), and the person has not answered it yet.
  kShown,
  // The server's own timer took it away twice; shown again by the next presenter.
  kExpired,
  // The person answered it (a click, an action, a dismissal), or it fell due more than a day
  // before any presenter looked: never shown again.
  kHandled,
};

// How many of this application's notifications a notification server keeps at once, as the
// desktop presenter learned it from the server's closes: for one server on one bus.
struct DesktopLimit {
  std::string bus;
  std::string server;
  std::uint32_t keeps = 0;

  bool operator==(const DesktopLimit&) const = default;
};

// A request as the centre keeps it, pending or delivered.
struct StoredNotification {
  NotificationRequest request;
  // When it falls due (pending) or fell due (delivered): milliseconds since the Unix epoch.
  std::int64_t fireAtMs = 0;
  // Delivered only: the options that the application answered when it was presented.
  std::optional<std::uint64_t> presentationOptions;
  // Delivered only: what the desktop presenter has done with it, and where it is shown while it
  // is kShown. A request delivered again starts unseen.
  DesktopStatus desktopStatus = DesktopStatus::kUnseen;
  std::optional<DesktopPlace> desktopPlace = std::nullopt;

  bool operator==(const StoredNotification&) const = default;
};

// A response of the user (a click, a snooze) for the application. It stays in the state until the
// application is done with it; a centre that takes it marks it as held (response_holder.h).
struct StoredResponse {
  std::string id;  // unique among the responses; never reused
  std::string actionIdentifier = kDefaultActionIdentifier;
  StoredNotification notification;
  // The token of the centre that holds it; empty while it waits for one.
  std::string holder = {};

  bool operator==(const StoredResponse&) const = default;
};

struct CenterState {
  std::int64_t authorizationStatus = kAuthorizationNotDetermined;
  PromptAnswer promptAnswer = PromptAnswer::kAllow;
  // The application's registered categories, as its last addition found them registered.
  std::vector<NotificationCategory> categories;
  std::vector<StoredNotification> pending;
  std::vector<StoredNotification> delivered;
  std::vector<StoredResponse> responses;
  // What the desktop presenter learned of the notification server it shows on, if anything.
  std::optional<DesktopLimit> desktopLimit = std::nullopt;

  bool operator==(const CenterState&) const = default;
};

// Whether every string of the request (identifier, content, category, user-info keys and string
// values) is valid UTF-8, so that it survives the state file unchanged.
bool isStorable(const NotificationRequest& request);

// `addedMs` plus `intervalSeconds` in milliseconds, rounded to the nearest millisecond and clamped
// to the range of int64. A NaN or negative interval counts as 0.
std::int64_t fireTimeMs(std::int64_t addedMs, double intervalSeconds);

// Moves every pending request whose fire time is at or before `nowMs` to the delivered list, in
// order of fire time, replacing a delivered notification with the same identifier. Returns the
// moved ones in that order.
std::vector<StoredNotification> deliverDueRequests(CenterState& state, std::int64_t nowMs);

// Replaces the pending request with the same identifier (in place) or appends `request`.
void addOrReplacePending(CenterState& state, StoredNotification request);

// Removes the entries whose identifiers equal one of `identifiers` byte for byte. Returns whether
// anything was removed.
bool removeByIdentifier(std::vector<StoredNotification>& entries,
                        const std::vector<std::string>& identifiers);

// Replaces the state's categories; whether they changed.
bool replaceCategories(CenterState& state, const std::vector<NotificationCategory>& categories);

// The registered category that `content` names; none when it names none or one not registered.
const NotificationCategory* categoryOf(const CenterState& state,
                                       const NotificationContent& content);

// The stored notification as the delegate receives it (delivered at its fire time).
Notification toNotification(const StoredNotification& stored);

}  // namespace quorvel

#endif  // QUORVEL_PLATFORM_LOCAL_CENTER_STATE_H_
