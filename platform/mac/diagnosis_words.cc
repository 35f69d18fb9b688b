#include "platform/mac/diagnosis_words.h"

namespace quorvel {

BundleSigning signingClass(const SigningEvidence& evidence) {
  if (!evidence.hasSignature) return BundleSigning::kUnsigned;
  if (evidence.adHoc) return BundleSigning::kAdHoc;
  if (evidence.developerId) return BundleSigning::kDeveloperId;
  if (evidence.appStore) return BundleSigning::kAppStore;
  if (evidence.distribution) return BundleSigning::kDistribution;
  if (evidence.development) return BundleSigning::kDevelopment;
  return BundleSigning::kUnknown;
}

std::string bundleName(const std::optional<std::string>& displayName,
                       const std::optional<std::string>& shortName, std::string_view bundlePath) {
  if (displayName && !displayName->empty()) return *displayName;
  if (shortName && !shortName->empty()) return *shortName;
  while (bundlePath.size() > 1 && bundlePath.back() == '/') bundlePath.remove_suffix(1);
  const std::size_t slash = bundlePath.rfind('/');
  std::string_view file =
      slash == std::string_view::npos ? bundlePath : bundlePath.substr(slash + 1);
  if (file.ends_with(".app")) file.remove_suffix(4);
  return std::string(file);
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
