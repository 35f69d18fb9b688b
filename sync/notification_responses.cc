#include "sync/notification_responses.h"

#include <optional>
#include <string>
#include <variant>

#include "base/url.h"
#include "model/reminder.h"
#include "sync/notification_requests.h"

namespace quorvel {

void openDeepLink(const NotificationResponse& response, Workspace& workspace) {
  const UserInfo& userInfo = response.notification.request.content.userInfo;
  auto entry = userInfo.find(kDeepLinkKey);
  if (entry == userInfo.end()) return;
  const auto* link = std::get_if<std::string>(&entry->second);
  // The prefix is tested on the link as stored; the link opened is its URL form, with the
  // characters that a URL cannot carry (a space, "é") percent-encoded.
  if (link == nullptr || !link->starts_with(kDeepLinkPrefix)) return;
  if (std::optional<std::string> url = urlFromString(*link)) (void)workspace.openURL(*url);
}

}  // namespace quorvel
