// The diagnosis's looks at the Mac that only the Mac can show: the signing classes' requirements
// are in the code signing requirement language as Security reads it, and the bundle's facts come
// with a name.
#include "platform/mac/diagnosis_mac.h"

#import <Foundation/Foundation.h>
#import <Security/Security.h>
#include <gtest/gtest.h>

#include "platform/mac/diagnosis_words.h"
#include "platform/mac/foundation_conversions.h"

namespace quorvel {
namespace {

// Each requirement the signing class is weighed by compiles: one that Security could not read
// would make every bundle fall to a lesser class without a word.
TEST(MacDiagnosisTest, EachSigningRequirementIsOneSecurityReads) {
  for (const char* text : {kDeveloperIdRequirement, kAppStoreRequirement, kDistributionRequirement,
                           kDevelopmentRequirement}) {
    SCOPED_TRACE(text);
    SecRequirementRef requirement = nullptr;
    EXPECT_EQ(SecRequirementCreateWithString((__bridge CFStringRef)toNSString(text),
                                             kSecCSDefaultFlags, &requirement),
              0);
    ASSERT_NE(requirement, nullptr);
    CFRelease(requirement);
  }
}

// The test program is no application bundle: its facts still name it, from its folder when no
// Info.plist names it, and it is not translocated.
TEST(MacDiagnosisTest, TheBundlesFactsNameIt) {
  MacDiagnosisProbe probe;
  const std::optional<BundleFacts> facts = probe.bundle(5.0);
  ASSERT_TRUE(facts.has_value());
  EXPECT_FALSE(facts->path.empty());
  EXPECT_FALSE(facts->name.empty());
  EXPECT_FALSE(facts->translocated);
}

}  // namespace
}  // namespace quorvel
