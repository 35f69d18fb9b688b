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

#include "base/error.h"
#include "platform/local/center_state.h"
#include "platform/notification_center.h"

namespace quorvel {

// The application name and the desktop entry (com.tamberlo.quorvel.desktop) the server shows the
// notification under.
inline constexpr const char* kDesktopAppName = "Quorvel";
inline constexpr const char* kDesktopEntry = "com.tamberlo.quorvel";
// A vendor category ("x-" prefix): every notification is a reminder of the accounting host.
inline constexpr const char* kDesktopCategory = "x-quorvel.reminder";
// The sound of a request with the default sound, from the freedesktop sound naming list: a
// reminder is a time that was set coming due, which is what "alarm-clock-elapsed" names (the
// list's "message-new-instant" says that someone wrote, "dialog-information" that a dialog
// opened). A theme without it falls back to "alarm-clock", then "alarm".
inline constexpr const char* kDesktopSoundName = "alarm-clock-elapsed";
// Notify's expire_timeout: 0 keeps the notification until the person clicks or dismisses it (-1
// would leave it to the server, and dunst, for one, drops it after ten seconds).
inline constexpr std::int32_t kDesktopExpireTimeoutMs = 0;
// The action the server invokes when the notification itself is clicked.
inline constexpr const char* kDesktopDefaultAction = "default";

// The text with &, <, >, " and ' written as the XML entities that the servers' body markup
// reads, so that it shows as written.
std::string escapeMarkup(std::string_view text);

// The icon of a desktop entry for Notify's app_icon: the Icon key of its "Desktop Entry" group
// (GLib's key file, read as the desktop reads it, localised for this process's locale), which is
// an icon name or an absolute path; a name's ".png", ".svg" or ".xpm" is dropped, as the desktop
// drops it. Empty when the entry has no such group or key, or the value is empty. An error when
// the bytes are no key file or the value is neither a name nor an absolute path (a relative path,
// a URI).
ErrorOr<std::string> desktopEntryIcon(std::string_view bytes);

// The arguments of one Notify call besides the application name and the replaced id (always 0:
// every notification is a new one).
struct DesktopNotification {
  // An icon name or an absolute path; empty for none.
  std::string appIcon;
  std::string summary;
  std::string body;
  std::vector<std::string> actions;                        // action key, label, key, label, ...
  std::vector<std::pair<std::string, std::string>> hints;  // every hint is a string
  std::int32_t expireTimeoutMs = kDesktopExpireTimeoutMs;

  bool operator==(const DesktopNotification&) const = default;
};

// Summary = title (plain text in every server), body = the body, escaped when the server reads
// body markup; `appIcon`; the default action, then `actions` (the actions of the notification's
// category, each under its identifier as the key, for a server that shows actions); the desktop
// entry, the category and, for a request with the default sound, the sound name; shown until the
// person acts. No "resident" hint: the notification protocol has a server remove a notification
// once an action of it is invoked, unless the sender asks it to stay, and a reminder acted on has
// done its work.
DesktopNotification desktopNotificationFor(const NotificationContent& content, bool bodyMarkup,
                                           std::string appIcon = {},
                                           const std::vector<NotificationAction>& actions = {});

// What one look at the centre's state gives the presenter.
struct DesktopWork {
  // Delivered notifications the presenter has not handled yet that fell due within the window,
  // in order of fire time: to show. They stay unhandled until markDesktopHandled.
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
// then looks at each delivered notification that the presenter has not handled yet: to show when
// it fell due at most kDeliveryWindowMs before `nowMs`, else passed over and marked handled.
DesktopWork takeDesktopWork(CenterState& state, std::int64_t nowMs);

// Marks the delivered entry with this identifier and fire time handled. Returns whether the state
// changed: false when the entry is gone or was handled already.
bool markDesktopHandled(CenterState& state, std::string_view identifier, std::int64_t fireAtMs);

// The delivered entry with this identifier and fire time, when the state still holds it.
const StoredNotification* findDelivered(const CenterState& state, std::string_view identifier,
                                        std::int64_t fireAtMs);

}  // namespace quorvel

#endif  // QUORVEL_PLATFORM_LINUX_DESKTOP_NOTIFICATION_H_
