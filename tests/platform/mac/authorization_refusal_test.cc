#include "platform/mac/authorization_refusal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

#include "platform/notification_center.h"

namespace quorvel {
namespace {

using ::testing::HasSubstr;

// "Not allowed" with the permission still undetermined is the system refusing to ask (an
// unsigned or ad-hoc-signed bundle); with it denied, the person's choice; with it granted, or for
// any other error, no refusal at all.
TEST(AuthorizationRefusalTest, ThePermissionAfterTheAnswerTellsWhoRefused) {
  struct Case {
    const char* domain;
    std::int64_t code;
    std::int64_t status;
    std::optional<AuthorizationRefusal> expected;
  };
  const Case cases[] = {
      {"UNErrorDomain", 1, kAuthorizationNotDetermined, AuthorizationRefusal::kUnsignedBundle},
      {"UNErrorDomain", 1, 7, AuthorizationRefusal::kUnsignedBundle},  // a status unknown here
      {"UNErrorDomain", 1, kAuthorizationDenied, AuthorizationRefusal::kDeniedByPerson},
      {"UNErrorDomain", 1, kAuthorizationAuthorized, std::nullopt},
      {"UNErrorDomain", 1, kAuthorizationProvisional, std::nullopt},
      {"UNErrorDomain", 2, kAuthorizationNotDetermined, std::nullopt},
      {"NSCocoaErrorDomain", 1, kAuthorizationNotDetermined, std::nullopt},
      {"unerrordomain", 1, kAuthorizationNotDetermined, std::nullopt},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(authorizationRefusal(c.domain, c.code, c.status), c.expected) << "case " << i;
  }
}

// Each reason has its own name for reports, and a log line that names it and says what to do:
// the system's refusal is an error that needs a signed bundle, the person's a choice they can
// change in the settings.
TEST(AuthorizationRefusalTest, EachReasonIsNamedWithWhatToDo) {
  struct Case {
    AuthorizationRefusal refusal;
    LogLevel level;
    const char* advice;
  };
  const Case cases[] = {
      {AuthorizationRefusal::kUnsignedBundle, LogLevel::kError,
       "sign it with a development or Developer ID identity"},
      {AuthorizationRefusal::kDeniedByPerson, LogLevel::kInfo, "System Settings > Notifications"},
  };
  std::set<std::string> names;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const AuthorizationRefusalText text = describe(cases[i].refusal);
    EXPECT_EQ(text.level, cases[i].level) << "case " << i;
    EXPECT_THAT(std::string(text.line), HasSubstr(cases[i].advice)) << "case " << i;
    EXPECT_THAT(std::string(text.line), HasSubstr("(" + std::string(text.name) + ")"))
        << "case " << i << ": the line names the reason";
    EXPECT_TRUE(names.insert(std::string(text.name)).second) << "case " << i << ": name reused";
    // Refusals of unsigned bundles come on every macOS the agent runs on, 12 among them: the line
    // ties the reason to no version.
    EXPECT_THAT(std::string(text.line), ::testing::Not(HasSubstr("macOS 1"))) << "case " << i;
  }
}

}  // namespace
}  // namespace quorvel
