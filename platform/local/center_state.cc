#include "platform/local/center_state.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "base/time.h"
#include "base/utf8.h"

namespace quorvel {

std::string_view promptAnswerName(PromptAnswer answer) {
  switch (answer) {
    case PromptAnswer::kAllow:
      return "allow";
    case PromptAnswer::kDeny:
      return "deny";
    case PromptAnswer::kNever:
      return "never";
  }
  return "allow";
}

std::optional<PromptAnswer> parsePromptAnswer(std::string_view name) {
  for (PromptAnswer answer : {PromptAnswer::kAllow, PromptAnswer::kDeny, PromptAnswer::kNever}) {
    if (name == promptAnswerName(answer)) return answer;
  }
  return std::nullopt;
}

std::optional<std::int64_t> parseAuthorizationName(std::string_view name) {
  for (std::int64_t status = kAuthorizationNotDetermined; status <= kAuthorizationProvisional;
       ++status) {
    if (name == authorizationName(status)) return status;
  }
  return std::nullopt;
}

bool isStorable(const NotificationRequest& request) {
  const NotificationContent& content = request.content;
  for (std::string_view text :
       {std::string_view(request.identifier), std::string_view(content.title),
        std::string_view(content.body), std::string_view(content.threadIdentifier),
        std::string_view(content.categoryIdentifier)}) {
    if (!isValidUtf8(text)) return false;
  }
  for (const auto& [key, value] : content.userInfo) {
    if (!isValidUtf8(key)) return false;
    if (const auto* text = std::get_if<std::string>(&value); text && !isValidUtf8(*text)) {
      return false;
    }
  }
  return true;
}

std::int64_t fireTimeMs(std::int64_t addedMs, double intervalSeconds) {
  if (!(intervalSeconds > 0)) return addedMs;
  const std::int64_t delta = millisecondsFromSeconds(intervalSeconds);
  constexpr std::int64_t kLatest = std::numeric_limits<std::int64_t>::max();
  if (addedMs > 0 && delta > kLatest - addedMs) return kLatest;
  return addedMs + delta;
}

std::vector<StoredNotification> deliverDueRequests(CenterState& state, std::int64_t nowMs) {
  std::vector<StoredNotification> due;
  std::erase_if(state.pending, [&](StoredNotification& entry) {
    if (entry.fireAtMs > nowMs) return false;
    due.push_back(std::move(entry));
    return true;
  });
  std::stable_sort(due.begin(), due.end(),
                   [](const auto& a, const auto& b) { return a.fireAtMs < b.fireAtMs; });
  for (const StoredNotification& entry : due) {
    std::erase_if(state.delivered, [&](const StoredNotification& old) {
      return old.request.identifier == entry.request.identifier;
    });
    state.delivered.push_back(entry);
  }
  return due;
}

void addOrReplacePending(CenterState& state, StoredNotification request) {
  for (StoredNotification& entry : state.pending) {
    if (entry.request.identifier == request.request.identifier) {
      entry = std::move(request);
      return;
    }
  }
  state.pending.push_back(std::move(request));
}

bool removeByIdentifier(std::vector<StoredNotification>& entries,
                        const std::vector<std::string>& identifiers) {
  auto removed = std::erase_if(entries, [&](const StoredNotification& entry) {
    return std::find(identifiers.begin(), identifiers.end(), entry.request.identifier) !=
           identifiers.end();
  });
  return removed > 0;
}

bool replaceCategories(CenterState& state, const std::vector<NotificationCategory>& categories) {
  if (state.categories == categories) return false;
  state.categories = categories;
  return true;
}

const NotificationCategory* categoryOf(const CenterState& state,
                                       const NotificationContent& content) {
  if (content.categoryIdentifier.empty()) return nullptr;
  for (const NotificationCategory& category : state.categories) {
    if (category.identifier == content.categoryIdentifier) return &category;
  }
  return nullptr;
}

Notification toNotification(const StoredNotification& stored) {
  return Notification{stored.request, stored.fireAtMs};
}

}  // namespace quorvel
