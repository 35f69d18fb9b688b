// What the agent does when the notification centre shows one of its notifications while it runs,
// or hands it the user's answer to one (a click).
#ifndef QUORVEL_SYNC_NOTIFICATION_RESPONSES_H_
#define QUORVEL_SYNC_NOTIFICATION_RESPONSES_H_

#include <cstdint>

#include "platform/host_services.h"
#include "platform/notification_center.h"

namespace quorvel {

// Presentation options for a notification shown while the agent runs: sound, list and banner.
inline constexpr std::uint64_t kPresentationOptions =
    kPresentationOptionSound | kPresentationOptionList | kPresentationOptionBanner;
// Delay between handling a response and ending the application.
inline constexpr double kResponseEndDelaySeconds = 1.0;

// Opens the deep link that the response's notification carries under the user-info key
// "deepLink", when it is a string that begins with the deep-link prefix: in its URL form
// (urlFromString), unless it cannot become one. Anything else opens nothing. The kind of
// response is not looked at. Any thread.
void openDeepLink(const NotificationResponse& response, Workspace& workspace);

}  // namespace quorvel

#endif  // QUORVEL_SYNC_NOTIFICATION_RESPONSES_H_
