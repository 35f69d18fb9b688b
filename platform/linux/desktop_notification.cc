#include "platform/linux/desktop_notification.h"

#include <algorithm>
#include <array>
#include <limits>
#include <memory>

#include "base/xml_text.h"
#include "model/reminder.h"
#include "platform/linux/desktop_key_file.h"

namespace quorvel {

namespace {

constexpr const char* kDesktopEntryErrorDomain = "QuorvelDesktopEntryErrorDomain";

Error entryError(std::string description) {
  return Error{kDesktopEntryErrorDomain, 1, std::move(description)};
}

bool endsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// A D-Bus string ends at its first NUL, which would cut the rest of the text off: each NUL is
// shown as U+FFFD, the replacement character, and the text after it stays.
std::string withoutNul(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\0') {
      out += "\uFFFD";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string escapeMarkup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  appendXmlEscaped(out, text, XmlQuotes::kEscape);
  return out;
}

// GLib's key file reads the entry as GIO reads it for menus and launchers (groups, escapes,
// localised keys), and so does the rule for file extensions in icon names below.
ErrorOr<std::string> desktopEntryIcon(std::string_view bytes) {
  ErrorOr<DesktopKeyFile> entry = DesktopKeyFile::load(bytes);
  if (!entry) return entryError(DesktopKeyFile::loadFailure(entry.error()));
  if (!entry.value().hasKey(kDesktopEntryGroup, "Icon")) return std::string();
  ErrorOr<std::string> value = entry.value().localeString(kDesktopEntryGroup, "Icon");
  if (!value) return entryError("its Icon key: " + value.error().description);
  std::string icon(value.value());
  if (icon.empty() || icon.front() == '/') return icon;
  if (icon.find('/') != std::string::npos) {
    return entryError("its Icon \"" + icon + "\" is neither an icon name nor an absolute path");
  }
  for (std::string_view extension : std::array<std::string_view, 3>{".png", ".svg", ".xpm"}) {
    if (endsWith(icon, extension)) {
      icon.resize(icon.size() - extension.size());
      break;
    }
  }
  return icon;
}

ServerFeatures ServerFeatures::of(const std::vector<std::string>& capabilities) {
  auto announces = [&](std::string_view capability) {
    return std::find(capabilities.begin(), capabilities.end(), capability) != capabilities.end();
  };
  return ServerFeatures{.bodyMarkup = announces("body-markup"),
                        .actions = announces("actions"),
                        .persistence = announces("persistence")};
}

std::string waitingLine(std::size_t waiting) {
  return waiting == 1 ? std::string("1 more reminder waiting")
                      : std::to_string(waiting) + " more reminders waiting";
}

DesktopNotification desktopNotificationFor(const NotificationContent& content,
                                           const ServerFeatures& server, std::string appIcon,
                                           const std::vector<NotificationAction>& actions,
                                           std::size_t waiting) {
  DesktopNotification out;
  out.appIcon = std::move(appIcon);
  out.summary = withoutNul(content.title);
  const std::string body = withoutNul(content.body);
  out.body = server.bodyMarkup ? escapeMarkup(body) : body;
  if (waiting > 0) {
    if (!out.body.empty()) out.body += "\n\n";
    out.body += waitingLine(waiting);
  }
  if (server.actions) {
    out.actions = {kDesktopDefaultAction, "Open"};
    for (const NotificationAction& action : actions) {
      // The default action's key stays the click's.
      if (action.identifier == kDesktopDefaultAction) continue;
      out.actions.push_back(withoutNul(action.identifier));
      out.actions.push_back(withoutNul(action.title));
    }
  }
  out.hints = {{"desktop-entry", kDesktopEntry}, {"category", kDesktopCategory}};
  if (content.sound) out.hints.emplace_back("sound-name", kDesktopSoundName);
  out.expireTimeoutMs =
      server.keepsUntilAnswered() ? kDesktopExpireTimeoutMs : kServerExpireTimeoutMs;
  return out;
}

DesktopWork takeDesktopWork(CenterState& state, std::int64_t nowMs, bool firstLook) {
  DesktopWork work;
  work.changed = !deliverDueRequests(state, nowMs).empty();
  const std::int64_t oldest = nowMs < std::numeric_limits<std::int64_t>::min() + kDeliveryWindowMs
                                  ? std::numeric_limits<std::int64_t>::min()
                                  : nowMs - kDeliveryWindowMs;
  for (StoredNotification& entry : state.delivered) {
    switch (entry.desktopStatus) {
      case DesktopStatus::kUnseen:
        if (entry.fireAtMs >= oldest) {
          entry.desktopStatus = DesktopStatus::kWaiting;
        } else {
          entry.desktopStatus = DesktopStatus::kHandled;
          work.passedOver.push_back(entry.request.identifier);
        }
        work.changed = true;
        break;
      case DesktopStatus::kShown:
      case DesktopStatus::kExpired:
        if (!firstLook) break;
        if (entry.desktopStatus == DesktopStatus::kShown && entry.desktopPlace) {
          work.shownBefore.emplace_back(entry.request.identifier, *entry.desktopPlace);
        }
        entry.desktopStatus = DesktopStatus::kWaiting;
        entry.desktopPlace.reset();
        work.changed = true;
        break;
      case DesktopStatus::kWaiting:
      case DesktopStatus::kHandled:
        break;
    }
    if (entry.desktopStatus == DesktopStatus::kWaiting) work.toShow.push_back(entry);
  }
  std::stable_sort(work.toShow.begin(), work.toShow.end(),
                   [](const auto& a, const auto& b) { return a.fireAtMs < b.fireAtMs; });
  for (const StoredNotification& entry : state.pending) {
    work.nextFireAtMs = std::min(work.nextFireAtMs.value_or(entry.fireAtMs), entry.fireAtMs);
  }
  return work;
}

bool markDesktop(CenterState& state, std::string_view identifier, std::int64_t fireAtMs,
                 DesktopStatus status, std::optional<DesktopPlace> place) {
  if (status != DesktopStatus::kShown) place.reset();
  for (StoredNotification& entry : state.delivered) {
    if (entry.request.identifier != identifier || entry.fireAtMs != fireAtMs) continue;
    if (entry.desktopStatus == DesktopStatus::kHandled) return false;
    if (entry.desktopStatus == status && entry.desktopPlace == place) return false;
    entry.desktopStatus = status;
    entry.desktopPlace = std::move(place);
    return true;
  }
  return false;
}

std::size_t waitingForDesktop(const CenterState& state) {
  return static_cast<std::size_t>(std::count_if(
      state.delivered.begin(), state.delivered.end(),
      [](const auto& entry) { return entry.desktopStatus == DesktopStatus::kWaiting; }));
}

const StoredNotification* findDelivered(const CenterState& state, std::string_view identifier,
                                        std::int64_t fireAtMs) {
  auto found = std::find_if(state.delivered.begin(), state.delivered.end(), [&](const auto& entry) {
    return entry.request.identifier == identifier && entry.fireAtMs == fireAtMs;
  });
  return found == state.delivered.end() ? nullptr : &*found;
}

}  // namespace quorvel
