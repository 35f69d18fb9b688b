#include "sync/notification_responses.h"

#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "base/url.h"
#include "model/reminder.h"
#include "sync/notification_requests.h"

namespace quorvel {

namespace {

DeepLinkOpening notOpened(std::string url, std::string reason) {
  return DeepLinkOpening{false, std::move(url), std::move(reason)};
}

}  // namespace

DeepLinkOpening openDeepLink(const NotificationResponse& response, Workspace& workspace) {
  const UserInfo& userInfo = response.notification.request.content.userInfo;
  auto entry = userInfo.find(kDeepLinkKey);
  if (entry == userInfo.end()) return notOpened({}, "its user info holds no deep link");
  const auto* link = std::get_if<std::string>(&entry->second);
  if (link == nullptr) return notOpened({}, "its deep link is not text");
  // The prefix is tested on the link as stored; the link opened is its URL form, with the
  // characters that a URL cannot carry (a space, "é") percent-encoded.
  if (!link->starts_with(kDeepLinkPrefix)) {
    return notOpened({}, "its deep link does not begin with " + std::string(kDeepLinkPrefix));
  }
  std::optional<std::string> url = urlFromString(*link);
  if (!url) return notOpened({}, "its deep link cannot become a URL");
  if (!workspace.openURL(*url)) {
    return notOpened(*url, "the URL opener could not be started");
  }
  return DeepLinkOpening{true, *url, {}};
}

}  // namespace quorvel
