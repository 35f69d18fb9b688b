// What the diagnosis reads on macOS, in its words: the bundle's signing class from what the code
// signing check found, and the person's notification settings as UserNotifications gives them.
#ifndef QUORVEL_PLATFORM_MAC_DIAGNOSIS_WORDS_H_
#define QUORVEL_PLATFORM_MAC_DIAGNOSIS_WORDS_H_

#include <cstdint>
#include <string>

#include "platform/diagnosis_probe.h"

namespace quorvel {

// What the code signing check found out about the bundle.
struct SigningEvidence {
  // The bundle carries a signature (SecCodeCopySigningInformation gives its identifier).
  bool hasSignature = false;
  // It was sealed without a signing identity (kSecCodeSignatureAdhoc).
  bool adHoc = false;
  // It meets the Developer ID requirement (an Apple-anchored chain with the Developer ID
  // intermediate and leaf marks).
  bool developerId = false;
  // Its chain is anchored at Apple ("anchor apple generic"): Apple Development, Mac Developer.
  bool appleAnchored = false;
};

// The class macOS judges the bundle by: unsigned, ad hoc, Developer ID, development, and unknown
// for a signature of another authority.
BundleSigning signingClass(const SigningEvidence& evidence);

// UNAlertStyle: "none" (0), "banner" (1), "alert" (2); "unknown" for another value.
std::string alertStyleWord(std::int64_t style);
// UNNotificationSetting: "not-supported" (0), "disabled" (1), "enabled" (2); "unknown" else.
std::string notificationSettingWord(std::int64_t setting);

}  // namespace quorvel

#endif  // QUORVEL_PLATFORM_MAC_DIAGNOSIS_WORDS_H_
