#include "platform/linux/desktop_notification.h"

#include <algorithm>
#include <limits>

#include "base/xml_text.h"
#include "model/reminder.h"

namespace quorvel {

std::string escapeMarkup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  appendXmlEscaped(out, text, XmlQuotes::kEscape);
  return out;
}

namespace {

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

DesktopNotification desktopNotificationFor(const NotificationContent& content, bool bodyMarkup) {
  DesktopNotification out;
  out.summary = withoutNul(content.title);
  const std::string body = withoutNul(content.body);
  out.body = bodyMarkup ? escapeMarkup(body) : body;
  out.actions = {kDesktopDefaultAction, "Open"};
  out.hints = {{"desktop-entry", kDesktopEntry}, {"category", kDesktopCategory}};
  if (content.sound) out.hints.emplace_back("sound-name", kDesktopSoundName);
  return out;
}

DesktopWork takeDesktopWork(CenterState& state, std::int64_t nowMs) {
  DesktopWork work;
  work.changed = !deliverDueRequests(state, nowMs).empty();
  const std::int64_t oldest = nowMs < std::numeric_limits<std::int64_t>::min() + kDeliveryWindowMs
                                  ? std::numeric_limits<std::int64_t>::min()
                                  : nowMs - kDeliveryWindowMs;
  for (StoredNotification& entry : state.delivered) {
    if (entry.desktopHandled) continue;
    entry.desktopHandled = true;
    work.changed = true;
    if (entry.fireAtMs >= oldest) {
      work.toShow.push_back(entry);
    } else {
      work.passedOver.push_back(entry.request.identifier);
    }
  }
  std::stable_sort(work.toShow.begin(), work.toShow.end(),
                   [](const auto& a, const auto& b) { return a.fireAtMs < b.fireAtMs; });
  for (const StoredNotification& entry : state.pending) {
    work.nextFireAtMs = std::min(work.nextFireAtMs.value_or(entry.fireAtMs), entry.fireAtMs);
  }
  return work;
}

const StoredNotification* findDelivered(const CenterState& state, std::string_view identifier,
                                        std::int64_t fireAtMs) {
  auto found = std::find_if(state.delivered.begin(), state.delivered.end(), [&](const auto& entry) {
    return entry.request.identifier == identifier && entry.fireAtMs == fireAtMs;
  });
  return found == state.delivered.end() ? nullptr : &*found;
}

}  // namespace quorvel
