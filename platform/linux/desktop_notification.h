// What the desktop presenter takes from the local centre's state and what it sends to the
// desktop's notification server (org.freedesktop.Notifications). Pure values and functions: no
// bus, no files.
#ifndef QUORVEL_PLATFORM_LINUX_DESKTOP_NOTIFICATION_H_
#define QUORVEL_PLATFORM_LINUX_DESKTOP_NOTIFICATION_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/local/center_state.h"
#include "platform/notification_center.h"

namespace quorvel {

// The application name and the desktop entry (com.tamberlo.quorvel.desktop) the server shows the
// notification under.
inline constexpr const char* kDesktopAppName = "Quorvel";
inline constexpr const char* kDesktopEntry = "com.tamberlo.quorvel";
// A vendor category ("x-" prefix): every notification is a reminder of the accounting host.
inline constexpr const char* kDesktopCategory = "x-quorvel.reminder";
// The freedesktop sound theme's name for the default notification sound.
inline constexpr const char* kDesktopSoundName = "message-new-instant";
// The action the server invokes when the notification itself is clicked.
inline constexpr const char* kDesktopDefaultAction = "default";

// The text with &, <, >, " and ' written as the XML entities that the servers' body markup
// reads, so that it shows as written.
std::string escapeMarkup(std::string_view text);

// The arguments of one Notify call besides the application name, replaced id, icon and timeout.
struct DesktopNotification {
  std::string summary;
  std::string body;
  std::vector<std::string> actions;                        // action key, label, key, label, ...
  std::vector<std::pair<std::string, std::string>> hints;  // every hint is a string

  bool operator==(const DesktopNotification&) const = default;
};

// Summary = title (plain text in every server), body = the body, escaped when the server reads
// body markup; the default action; the desktop entry, the category and, for a request with the
// default sound, the sound name.
DesktopNotification desktopNotificationFor(const NotificationContent& content, bool bodyMarkup);

// What one look at the centre's state gives the presenter.
struct DesktopWork {
  // Delivered notifications to show, in order of fire time.
  std::vector<StoredNotification> toShow;
  // Identifiers of delivered notifications passed over: they fell due more than
  // kDeliveryWindowMs before `nowMs`, when nobody was there to see them.
  std::vector<std::string> passedOver;
  // The earliest fire time of a pending request.
  std::optional<std::int64_t> nextFireAtMs;
  // Whether the state changed and must be written.
  bool changed = false;
};

// Delivers the pending requests that are due at `nowMs` (as every access of the centre does),
// then marks each delivered notification that the presenter has not handled yet as handled: to
// show when it fell due at most kDeliveryWindowMs before `nowMs`, else passed over.
DesktopWork takeDesktopWork(CenterState& state, std::int64_t nowMs);

// The delivered entry with this identifier and fire time, when the state still holds it.
const StoredNotification* findDelivered(const CenterState& state, std::string_view identifier,
                                        std::int64_t fireAtMs);

}  // namespace quorvel

#endif  // QUORVEL_PLATFORM_LINUX_DESKTOP_NOTIFICATION_H_
