// Why the system's notification centre refused to ask the person for permission, and what to do
// about it. Plain C++: built and tested on every platform, used by the macOS notification centre
// and named by whatever reports on the agent's state.
#ifndef QUORVEL_PLATFORM_MAC_AUTHORIZATION_REFUSAL_H_
#define QUORVEL_PLATFORM_MAC_AUTHORIZATION_REFUSAL_H_

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/host_services.h"

namespace quorvel {

// The reasons behind the centre's "notifications are not allowed" answer (UNErrorDomain, code
// UNErrorCodeNotificationsNotAllowed) to a request for permission. The answer alone does not say
// which: the permission the centre reports right after it does.
enum class AuthorizationRefusal {
  // The permission is still undetermined: the centre refused to ask at all. It does so for an
  // unsigned or ad-hoc-signed bundle (reported on macOS 10.15 and 12 as on 13 and later), and
  // reports "not determined" for ever.
  kUnsignedBundle,
  // The person turned notifications off for the agent (System Settings > Notifications).
  kDeniedByPerson,
};

// The reason behind a request for permission that failed with `domain` and `code`, given the
// authorisation status (kAuthorization* of platform/notification_center.h) read after it; none
// for any other error, and for a not-allowed answer while notifications are allowed after all.
std::optional<AuthorizationRefusal> authorizationRefusal(std::string_view domain, std::int64_t code,
                                                         std::int64_t statusAfter);

struct AuthorizationRefusalText {
  // A short stable name for reports: "unsigned-bundle", "denied-by-person".
  std::string_view name;
  // How much it matters in the log: kError when the agent can do nothing until whoever built or
  // installed it acts, kInfo for the person's own choice.
  LogLevel level;
  // The log line: what happened and what to do.
  std::string_view line;
};

AuthorizationRefusalText describe(AuthorizationRefusal refusal);

}  // namespace quorvel

#endif  // QUORVEL_PLATFORM_MAC_AUTHORIZATION_REFUSAL_H_
