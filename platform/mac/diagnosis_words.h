// What the diagnosis reads on macOS, in its words: the bundle's signing class from what the code
// signing check found, and the person's notification settings as UserNotifications gives them.
#ifndef QUORVEL_PLATFORM_MAC_DIAGNOSIS_WORDS_H_
#define QUORVEL_PLATFORM_MAC_DIAGNOSIS_WORDS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/diagnosis_probe.h"

namespace quorvel {

// What the code signing check found out about the bundle. "anchor apple generic" alone, which
// every certificate Apple issues meets, tells no class apart: each class is the requirement of
// its certificate's marks (the requirements below, in Apple's code signing requirement language).
struct SigningEvidence {
  // The bundle carries a signature (SecCodeCopySigningInformation gives its identifier).
  bool hasSignature = false;
  // It was sealed without a signing identity (kSecCodeSignatureAdhoc).
  bool adHoc = false;
  // It meets kDeveloperIdRequirement.
  bool developerId = false;
  // It meets kAppStoreRequirement.
  bool appStore = false;
  // It meets kDistributionRequirement.
  bool distribution = false;
  // It meets kDevelopmentRequirement.
  bool development = false;
};

// A Developer ID Application certificate, issued through Apple's Developer ID intermediate.
inline constexpr const char* kDeveloperIdRequirement =
    "anchor apple generic and certificate 1[field.1.2.840.113635.100.6.2.6] exists and "
    "certificate leaf[field.1.2.840.113635.100.6.1.13] exists";
// The Mac App Store's own signature of what it distributes (Apple Mac App Store code signing).
inline constexpr const char* kAppStoreRequirement =
    "anchor apple generic and certificate leaf[field.1.2.840.113635.100.6.1.9] exists";
// A certificate for submission to the App Store: Apple Distribution, Mac App Distribution (3rd
// Party Mac Developer Application); marked for Mac app submission or as a distribution
// certificate.
inline constexpr const char* kDistributionRequirement =
    "anchor apple generic and (certificate leaf[field.1.2.840.113635.100.6.1.7] exists or "
    "certificate leaf[field.1.2.840.113635.100.6.1.4] exists)";
// A development certificate: Apple Development, Mac Developer; marked for Mac development or as a
// development certificate.
inline constexpr const char* kDevelopmentRequirement =
    "anchor apple generic and (certificate leaf[field.1.2.840.113635.100.6.1.12] exists or "
    "certificate leaf[field.1.2.840.113635.100.6.1.2] exists)";

// The class macOS judges the bundle by: unsigned, ad hoc, then the first of Developer ID, App
// Store, distribution and development whose requirement it meets (a distribution certificate
// can carry development marks as well), and unknown for any other signature.
BundleSigning signingClass(const SigningEvidence& evidence);

// The name System Settings lists the application under: its display name (CFBundleDisplayName,
// as the bundle localises it), else its short name (CFBundleName), else the last component of
// `bundlePath` without ".app"; an empty name counts as none.
std::string bundleName(const std::optional<std::string>& displayName,
                       const std::optional<std::string>& shortName, std::string_view bundlePath);

// UNAlertStyle: "none" (0), "banner" (1), "alert" (2); "unknown" for another value.
std::string alertStyleWord(std::int64_t style);
// UNNotificationSetting: "not-supported" (0), "disabled" (1), "enabled" (2); "unknown" else.
std::string notificationSettingWord(std::int64_t setting);

}  // namespace quorvel

#endif  // QUORVEL_PLATFORM_MAC_DIAGNOSIS_WORDS_H_
