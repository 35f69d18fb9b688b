#include "platform/mac/diagnosis_words.h"

namespace quorvel {

BundleSigning signingClass(const SigningEvidence& evidence) {
  if (!evidence.hasSignature) return BundleSigning::kUnsigned;
  if (evidence.adHoc) return BundleSigning::kAdHoc;
  if (evidence.developerId) return BundleSigning::kDeveloperId;
  if (evidence.appleAnchored) return BundleSigning::kDevelopment;
  return BundleSigning::kUnknown;
}

std::string alertStyleWord(std::int64_t style) {
  switch (style) {
    case 0:
      return "none";
    case 1:
      return "banner";
    case 2:
      return "alert";
    default:
      return "unknown";
  }
}

std::string notificationSettingWord(std::int64_t setting) {
  switch (setting) {
    case 0:
      return "not-supported";
    case 1:
      return "disabled";
    case 2:
      return "enabled";
    default:
      return "unknown";
  }
}

}  // namespace quorvel
