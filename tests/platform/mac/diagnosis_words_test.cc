#include "platform/mac/diagnosis_words.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quorvel {
namespace {

// Each kind of certificate as the requirement checks see it: every Apple-issued one is "anchor
// apple generic", so only its own marks tell it apart; an App Store or distribution signature is
// not a development one, and one that meets none of the marks is unknown.
TEST(DiagnosisWordsTest, TheSigningClassComesFromTheStrongestEvidence) {
  struct Case {
    const char* name;
    SigningEvidence evidence;
    BundleSigning signing;
  };
  const Case cases[] = {
      {"no signature", {}, BundleSigning::kUnsigned},
      {"without a signature nothing else counts",
       {.adHoc = true, .developerId = true, .appStore = true, .development = true},
       BundleSigning::kUnsigned},
      {"ad hoc", {.hasSignature = true, .adHoc = true}, BundleSigning::kAdHoc},
      {"an ad hoc seal has no identity, whatever a requirement check said",
       {.hasSignature = true, .adHoc = true, .developerId = true, .appStore = true},
       BundleSigning::kAdHoc},
      {"Developer ID", {.hasSignature = true, .developerId = true}, BundleSigning::kDeveloperId},
      {"Mac App Store", {.hasSignature = true, .appStore = true}, BundleSigning::kAppStore},
      {"Apple Distribution",
       {.hasSignature = true, .distribution = true},
       BundleSigning::kDistribution},
      {"a distribution certificate with development marks too",
       {.hasSignature = true, .distribution = true, .development = true},
       BundleSigning::kDistribution},
      {"Apple Development",
       {.hasSignature = true, .development = true},
       BundleSigning::kDevelopment},
      {"another authority, or another Apple certificate",
       {.hasSignature = true},
       BundleSigning::kUnknown},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(signingClass(c.evidence), c.signing) << c.name;
  }
}

TEST(DiagnosisWordsTest, TheBundlesNameIsItsDisplayNameElseItsShortNameElseItsFolder) {
  struct Case {
    std::optional<std::string> displayName;
    std::optional<std::string> shortName;
    const char* path;
    const char* name;
  };
  const Case cases[] = {
      {"Quorvel Notifications", "Quorvel Notices", "/A/QuorvelNotifications.app",
       "Quorvel Notifications"},
      {std::nullopt, "Quorvel Notices", "/A/QuorvelNotifications.app", "Quorvel Notices"},
      {"", "Quorvel Notices", "/A/QuorvelNotifications.app", "Quorvel Notices"},
      {std::nullopt, std::nullopt, "/A/QuorvelNotifications.app", "QuorvelNotifications"},
      {std::nullopt, "", "/A/QuorvelNotifications.app/", "QuorvelNotifications"},
      {std::nullopt, std::nullopt, "/A/build/agent", "agent"},
      {std::nullopt, std::nullopt, "", ""},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(bundleName(cases[i].displayName, cases[i].shortName, cases[i].path), cases[i].name)
        << "case " << i;
  }
}

TEST(DiagnosisWordsTest, SettingsReadAsTheirWords) {
  struct Case {
    std::int64_t value;
    const char* style;
    const char* setting;
  } cases[] = {{0, "none", "not-supported"},
               {1, "banner", "disabled"},
               {2, "alert", "enabled"},
               {3, "unknown", "unknown"},
               {-1, "unknown", "unknown"}};
  for (const Case& c : cases) {
    EXPECT_EQ(alertStyleWord(c.value), c.style) << c.value;
    EXPECT_EQ(notificationSettingWord(c.value), c.setting) << c.value;
  }
}

}  // namespace
}  // namespace quorvel
