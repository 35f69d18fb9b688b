// The diagnosis's looks at macOS: the system's notification centre (its settings, pending and
// delivered notifications) and the bundle's code signature.
#ifndef QUORVEL_PLATFORM_MAC_DIAGNOSIS_MAC_H_
#define QUORVEL_PLATFORM_MAC_DIAGNOSIS_MAC_H_

#include <optional>
#include <string>

#include "platform/diagnosis_probe.h"

namespace quorvel {

// center: getNotificationSettings, getPendingNotificationRequests (due times from each
// time-interval trigger's next trigger date) and getDeliveredNotifications of the current
// centre, each answer awaited until the time limit; a question without an answer by then leaves
// its part unknown. Asks the person nothing and sets no delegate.
//
// bundle: the main bundle's name (as System Settings lists it: bundleName of diagnosis_words.h)
// and whether it runs translocated, its signature (Code Signing Services: the signing
// information, then the requirement of each signing class, in the order signingClass weighs
// them) and the notification settings that center read (none before center ran or when it had no
// answer).
class MacDiagnosisProbe final : public DiagnosisProbe {
 public:
  std::string platformName() override { return "macos"; }
  CenterSnapshot center(double timeLimitSeconds) override;
  std::optional<DesktopSession> desktopSession(double) override { return std::nullopt; }
  std::optional<BundleFacts> bundle(double timeLimitSeconds) override;

 private:
  std::optional<BundleNotificationSettings> settings_;
};

}  // namespace quorvel

#endif  // QUORVEL_PLATFORM_MAC_DIAGNOSIS_MAC_H_
