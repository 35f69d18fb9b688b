#include "platform/mac/authorization_refusal.h"

#include "platform/notification_center.h"

namespace quorvel {

std::optional<AuthorizationRefusal> authorizationRefusal(std::string_view domain, std::int64_t code,
                                                         std::int64_t statusAfter) {
  if (domain != kNotificationErrorDomain || code != kNotificationsNotAllowedCode) {
    return std::nullopt;
  }
  if (statusAfter == kAuthorizationDenied) return AuthorizationRefusal::kDeniedByPerson;
  if (statusAfter == kAuthorizationAuthorized || statusAfter == kAuthorizationProvisional) {
    return std::nullopt;
  }
  // Not determined, or a status this agent does not know: the person was never asked.
  return AuthorizationRefusal::kUnsignedBundle;
}

AuthorizationRefusalText describe(AuthorizationRefusal refusal) {
  switch (refusal) {
    case AuthorizationRefusal::kUnsignedBundle:
      return {"unsigned-bundle", LogLevel::kError,
              "notifications not allowed: macOS refused to ask for permission (unsigned-bundle): "
              "the agent's bundle is most likely unsigned or signed ad hoc, which macOS refuses "
              "notifications; sign it with a development or Developer ID identity and run it "
              "again"};
    case AuthorizationRefusal::kDeniedByPerson:
      return {"denied-by-person", LogLevel::kInfo,
              "notifications not allowed: the person turned them off (denied-by-person); they "
              "can allow them under System Settings > Notifications"};
  }
  return {"unknown", LogLevel::kError, "notifications not allowed"};
}

}  // namespace quorvel
