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
// would leave it to the server, and dunst, for one, drops it after ten seconds). -1, the server's
// choice, on a server that neither keeps notifications nor offers actions (notify-osd).
inline constexpr std::int32_t kDesktopExpireTimeoutMs = 0;
inline constexpr std::int32_t kServerExpireTimeoutMs = -1;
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

// What the notification server announces (GetCapabilities) that a notification is made for.
struct ServerFeatures {
  // "body-markup": the body is read as markup.
  bool bodyMarkup = false;
  // "actions": the server offers actions. Without it a server shows no buttons, and one
  // (notify-osd) turns a notification that asks for actions into a dialog of its own.
  bool actions = false;
  // "persistence": the server keeps a notification until the person acts on it.
  bool persistence = false;

  static ServerFeatures of(const std::vector<std::string>& capabilities);
  // Whether a notification is asked to stay until the person acts on it: on a server that
  // announces persistence, and on one that offers actions, which the person needs the time to
  // reach (dunst offers actions, announces no persistence, and keeps what is asked to stay).
  // Elsewhere (notify-osd) the server's own timer ends every notification.
  bool keepsUntilAnswered() const { return persistence || actions; }
  bool operator==(const ServerFeatures&) const = default;
};

// The arguments of one Notify call besides the application name.
struct DesktopNotification {
  // The notification of ours that this one updates in place; 0 for a new one.
  std::uint32_t replacesId = 0;
  // An icon name or an absolute path; empty for none.
  std::string appIcon;
  std::string summary;
  std::string body;
  std::vector<std::string> actions;                        // action key, label, key, label, ...
  std::vector<std::pair<std::string, std::string>> hints;  // the hints that are strings
  // The boolean hint "suppress-sound": an update of a notification on the desktop makes no sound.
  bool suppressSound = false;
  std::int32_t expireTimeoutMs = kDesktopExpireTimeoutMs;

  bool operator==(const DesktopNotification&) const = default;
};

// The line that says how many more reminders wait for the desktop to have room, e.g. "2 more
// reminders waiting".
std::string waitingLine(std::size_t waiting);

// Summary = title (plain text in every server), body = the body, escaped when the server reads
// body markup, and, when `waiting` is more than 0, the waiting line under it; `appIcon`; for a
// server that offers actions, the default action, then `actions` (the actions of the
// notification's category, each under its identifier as the key); the desktop entry, the category
// and, for a request with the default sound, the sound name; shown until the person acts on a
// server that keeps notifications, and for as long as the server decides on one that does not. No
// "resident" hint: the notification protocol has a server remove a notification once an action
// of it is invoked, unless the sender asks it to stay, and a reminder acted on has done its work.
DesktopNotification desktopNotificationFor(const NotificationContent& content,
                                           const ServerFeatures& server, std::string appIcon = {},
                                           const std::vector<NotificationAction>& actions = {},
                                           std::size_t waiting = 0);

// What one look at the centre's state gives the presenter.
struct DesktopWork {
  // Delivered notifications waiting to be shown (kWaiting), in order of fire time.
  std::vector<StoredNotification> toShow;
  // Identifiers of delivered notifications passed over: they fell due more than
  // kDeliveryWindowMs before `nowMs` and no presenter had looked at them, so nobody was there to
  // see them.
  std::vector<std::string> passedOver;
  // The first look of a presenter: where the notifications were that an earlier presenter showed
  // and the person has not answered, by identifier. They wait to be shown again.
  std::vector<std::pair<std::string, DesktopPlace>> shownBefore;
  // The earliest fire time of a pending request.
  std::optional<std::int64_t> nextFireAtMs;
  // Whether the state changed and must be written.
  bool changed = false;
};

// Delivers the pending requests that are due at `nowMs` (as every access of the centre does),
// then looks at each delivered notification: one that no presenter has looked at waits to be
// shown when it fell due at most kDeliveryWindowMs before `nowMs`, and is passed over (handled)
// otherwise. On a presenter's first look (`firstLook`), what an earlier presenter showed or gave
// up on after the server's timer took it away waits to be shown again, whatever its age: the
// person has not answered it.
DesktopWork takeDesktopWork(CenterState& state, std::int64_t nowMs, bool firstLook = false);

// Sets the desktop status of the delivered entry with this identifier and fire time, with `place`
// for kShown (else none). A handled entry stays handled. Returns whether the state changed: false
// when the entry is gone, handled, or has that status and place already.
bool markDesktop(CenterState& state, std::string_view identifier, std::int64_t fireAtMs,
                 DesktopStatus status, std::optional<DesktopPlace> place = std::nullopt);

// The number of delivered notifications waiting for the desktop to have room (kWaiting).
std::size_t waitingForDesktop(const CenterState& state);

// The delivered entry with this identifier and fire time, when the state still holds it.
const StoredNotification* findDelivered(const CenterState& state, std::string_view identifier,
                                        std::int64_t fireAtMs);

}  // namespace quorvel

#endif  // QUORVEL_PLATFORM_LINUX_DESKTOP_NOTIFICATION_H_
