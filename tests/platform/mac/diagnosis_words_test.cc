#include "platform/mac/diagnosis_words.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

TEST(DiagnosisWordsTest, TheSigningClassComesFromTheStrongestEvidence) {
  struct Case {
    SigningEvidence evidence;
    BundleSigning signing;
  } cases[] = {
      {{false, false, false, false}, BundleSigning::kUnsigned},
      // Without a signature nothing else counts.
      {{false, true, true, true}, BundleSigning::kUnsigned},
      {{true, true, false, false}, BundleSigning::kAdHoc},
      // An ad hoc seal has no identity, whatever a requirement check said.
      {{true, true, true, true}, BundleSigning::kAdHoc},
      {{true, false, true, true}, BundleSigning::kDeveloperId},
      {{true, false, false, true}, BundleSigning::kDevelopment},
      {{true, false, false, false}, BundleSigning::kUnknown},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(signingClass(cases[i].evidence), cases[i].signing) << "case " << i;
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
