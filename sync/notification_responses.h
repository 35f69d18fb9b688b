// What the agent does when the notification centre shows one of its notifications while it runs,
// or hands it the user's answer to one (a click).
#ifndef QUORVEL_SYNC_NOTIFICATION_RESPONSES_H_
#define QUORVEL_SYNC_NOTIFICATION_RESPONSES_H_

#include <cstdint>
#include <string>

#include "platform/host_services.h"
#include "platform/notification_center.h"

namespace quorvel {

// Presentation options for a notification shown while the agent runs: sound, list and banner.
inline constexpr std::uint64_t kPresentationOptions =
    kPresentationOptionSound | kPresentationOptionList | kPresentationOptionBanner;
// Delay between handling a response and ending the application.
inline constexpr double kResponseEndDelaySeconds = 1.0;

// What became of a response's deep link.
struct DeepLinkOpening {
  bool opened = false;
  std::string url;     // the URL handed to the workspace, when it came that far
  std::string reason;  // why nothing was opened, for the log
};

// Opens the deep link that the response's notification carries under the user-info key
// "deepLink", when it is a string that begins with the deep-link prefix: in its URL form
// (urlFromString), unless it cannot become one. Anything else opens nothing. The kind of
// response is not looked at. Any thread.
DeepLinkOpening openDeepLink(const NotificationResponse& response, Workspace& workspace);

}  // namespace quorvel

#endif  // QUORVEL_SYNC_NOTIFICATION_RESPONSES_H_
