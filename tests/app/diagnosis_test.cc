#include "app/diagnosis.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <simdjson.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/version.h"
#include "platform/notification_center.h"
#include "refresh/launcher.h"
#include "sync/synchronize_operation.h"
#include "tests/support/fakes.h"

namespace quorvel {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// A Linux desktop where everything works.
DiagnosisFacts healthyLinux() {
  DiagnosisFacts facts;
  facts.version = "1.0";
  facts.platform = "linux";
  facts.center.authorizationStatus = kAuthorizationAuthorized;
  facts.center.pending = {{"quorvel.a", 2000}};
  facts.center.delivered = 0;
  facts.plan = 1;
  facts.launcher = LauncherFacts{"/opt/quorvel/quorvel", true, ""};
  facts.refreshJob = {true, true, std::nullopt, {"/u/q.service", "/u/q.timer"}};
  DesktopSession session;
  session.sessionBus = true;
  session.presenterRunning = true;
  session.server = NotificationServerInfo{"mock", "vendor", "1", "1.2", {"body", "actions"}};
  facts.desktop = session;
  return facts;
}

// A Mac where everything works.
DiagnosisFacts healthyMac() {
  DiagnosisFacts facts = healthyLinux();
  facts.platform = "macos";
  facts.desktop = std::nullopt;
  facts.refreshJob = {true, true, std::nullopt, {"/u/q.plist"}};
  facts.bundle = BundleFacts{"/Applications/Q.app", BundleSigning::kDeveloperId, "valid",
                             BundleNotificationSettings{"banner", "enabled", "enabled"}};
  return facts;
}

TEST(DiagnosisProblemsTest, EachRuleFindsItsProblemAndNoOther) {
  struct Case {
    const char* name;
    std::function<DiagnosisFacts()> facts;
    const char* what;  // in the one problem found; null: none found
  };
  const auto linuxWith = [](std::function<void(DiagnosisFacts&)> change) {
    return [change] {
      DiagnosisFacts facts = healthyLinux();
      change(facts);
      return facts;
    };
  };
  const auto macWith = [](std::function<void(DiagnosisFacts&)> change) {
    return [change] {
      DiagnosisFacts facts = healthyMac();
      change(facts);
      return facts;
    };
  };
  const Case cases[] = {
      {"healthy linux", healthyLinux, nullptr},
      {"healthy mac", healthyMac, nullptr},
      {"no session bus", linuxWith([](DiagnosisFacts& f) {
         f.desktop = DesktopSession{};
         f.desktop->presenterRunning = true;
       }),
       "no session bus"},
      {"no server", linuxWith([](DiagnosisFacts& f) {
         f.desktop->server.reset();
         f.desktop->serverError = "nothing owns it";
       }),
       "No notification server"},
      {"a server the bus starts when needed", linuxWith([](DiagnosisFacts& f) {
         f.desktop->server.reset();
         f.desktop->serverActivatable = true;
       }),
       nullptr},
      {"server without actions",
       linuxWith([](DiagnosisFacts& f) { f.desktop->server->capabilities = {"body"}; }),
       "\"actions\""},
      {"pending without presenter",
       linuxWith([](DiagnosisFacts& f) { f.desktop->presenterRunning = false; }),
       "no desktop presenter"},
      {"pending, and a presenter lock that is not the user's: not known, so not claimed",
       linuxWith([](DiagnosisFacts& f) {
         f.desktop->presenterRunning = false;
         f.desktop->presenterLockRefused =
             "the presenter lock /run/x.lock is refused: it belongs "
             "to user 1001, not to user 1000";
       }),
       nullptr},
      {"nothing pending, no presenter", linuxWith([](DiagnosisFacts& f) {
         f.desktop->presenterRunning = false;
         f.center.pending.clear();
       }),
       nullptr},
      {"centre unreadable",
       linuxWith([](DiagnosisFacts& f) { f.center.error = "permission denied"; }),
       "could not be read"},
      {"permission denied",
       linuxWith([](DiagnosisFacts& f) { f.center.authorizationStatus = kAuthorizationDenied; }),
       "denied notifications"},
      {"permission never asked", linuxWith([](DiagnosisFacts& f) {
         f.center.authorizationStatus = kAuthorizationNotDetermined;
       }),
       "not been asked"},
      {"provisional", linuxWith([](DiagnosisFacts& f) {
         f.center.authorizationStatus = kAuthorizationProvisional;
       }),
       nullptr},
      {"plan unreadable", linuxWith([](DiagnosisFacts& f) {
         f.plan.reset();
         f.planError = "not JSON";
       }),
       "stored plan"},
      {"launcher invalid", linuxWith([](DiagnosisFacts& f) {
         f.launcher->valid = false;
         f.launcher->why = "moved";
       }),
       "does not pass the check: moved"},
      {"launcher but no job", linuxWith([](DiagnosisFacts& f) { f.refreshJob.installed = false; }),
       "not installed"},
      {"no launcher, no job", linuxWith([](DiagnosisFacts& f) {
         f.launcher.reset();
         f.refreshJob.installed = false;
       }),
       nullptr},
      {"job refused", macWith([](DiagnosisFacts& f) { f.refreshJob.refused = "exit status 5"; }),
       "refused to load"},
      {"job switched off", macWith([](DiagnosisFacts& f) {
         f.refreshJob.switchedOff = RefreshJobSwitchedOff{"under Login Items", "Switch it on."};
       }),
       "switched off under Login Items, so the system does not run it"},
      {"translocated bundle", macWith([](DiagnosisFacts& f) { f.bundle->translocated = true; }),
       "temporary copy at /Applications/Q.app"},
      {"app store bundle",
       macWith([](DiagnosisFacts& f) { f.bundle->signing = BundleSigning::kAppStore; }), nullptr},
      {"distribution bundle",
       macWith([](DiagnosisFacts& f) { f.bundle->signing = BundleSigning::kDistribution; }),
       nullptr},
      {"unsigned bundle",
       macWith([](DiagnosisFacts& f) { f.bundle->signing = BundleSigning::kUnsigned; }),
       "not signed"},
      {"ad hoc bundle",
       macWith([](DiagnosisFacts& f) { f.bundle->signing = BundleSigning::kAdHoc; }),
       "signed ad hoc"},
      {"development bundle",
       macWith([](DiagnosisFacts& f) { f.bundle->signing = BundleSigning::kDevelopment; }),
       nullptr},
      {"alerts off", macWith([](DiagnosisFacts& f) { f.bundle->settings->alertStyle = "none"; }),
       "alerts off"},
      {"alert setting off, provisional", macWith([](DiagnosisFacts& f) {
         f.center.authorizationStatus = kAuthorizationProvisional;
         f.bundle->settings->alertSetting = "disabled";
       }),
       "alerts off"},
      // Alerts switched off say nothing while notifications are not allowed at all: only the
      // denial, or the question not yet asked, is the problem then.
      {"alerts off, denied", macWith([](DiagnosisFacts& f) {
         f.center.authorizationStatus = kAuthorizationDenied;
         f.bundle->settings->alertStyle = "none";
       }),
       "denied notifications"},
      {"alerts off, never asked", macWith([](DiagnosisFacts& f) {
         f.center.authorizationStatus = kAuthorizationNotDetermined;
         f.bundle->settings->alertSetting = "disabled";
       }),
       "not been asked"},
      {"alerts off, permission unknown", macWith([](DiagnosisFacts& f) {
         f.center.authorizationStatus.reset();
         f.bundle->settings->alertStyle = "none";
       }),
       nullptr},
  };
  for (const Case& c : cases) {
    const std::vector<Problem> problems = diagnosisProblems(c.facts());
    if (c.what == nullptr) {
      EXPECT_TRUE(problems.empty()) << c.name << ": " << problems.front().what;
      continue;
    }
    ASSERT_EQ(problems.size(), 1u) << c.name;
    EXPECT_THAT(problems.front().what, HasSubstr(c.what)) << c.name;
    EXPECT_FALSE(problems.front().fix.empty()) << c.name;
  }
}

// Answers with what the test sets, and records what it was asked.
class FakeProbe final : public DiagnosisProbe {
 public:
  std::string platformName() override { return "linux"; }
  CenterSnapshot center(double limit) override {
    limits.push_back(limit);
    return snapshot;
  }
  std::optional<DesktopSession> desktopSession(double limit) override {
    limits.push_back(limit);
    return session;
  }
  std::optional<BundleFacts> bundle(double) override { return std::nullopt; }

  CenterSnapshot snapshot;
  std::optional<DesktopSession> session;
  std::vector<double> limits;
};

// Accepts paths under /valid/ as themselves, and records the launcher it is inspected for.
class FakeRefresh final : public BackgroundRefresh {
 public:
  ErrorOr<std::string> validLauncher(const std::string& path) override {
    if (!path.starts_with("/valid/")) return launcherRejection("no desktop entry names it");
    return path + "-canonical";
  }
  void install() override { ++changes; }
  void uninstall() override { ++changes; }
  RefreshJobInspection inspect(const std::optional<std::string>& launcher) override {
    inspectedFor = launcher;
    return {true, launcher.has_value(), std::nullopt, {"/units/a.timer"}};
  }

  std::optional<std::string> inspectedFor;
  int changes = 0;
};

constexpr const char* kMarker = "MARKER-7f3a";

std::string reminderJson(const char* id, long long scheduledAt) {
  return std::string(R"({"id":")") + id + R"(","kind":"invoice","entityId":1,"businessId":2,)" +
         R"("financialYearId":3,"title":")" + kMarker + R"( title","description":")" + kMarker +
         R"( text","scheduledAt":)" + std::to_string(scheduledAt) + "}";
}

struct Gathered {
  FakeProbe probe;
  FakeRefresh refresh;
  testing::InMemorySettingsStore settings;
  DiagnosisServices services{probe, refresh, settings};
};

TEST(DiagnosisTest, GathersCountsLauncherAndJobAndNeverNamesAReminder) {
  Gathered g;
  g.probe.snapshot.authorizationStatus = kAuthorizationAuthorized;
  g.probe.snapshot.pending = {{"quorvel.b", 5000}, {"quorvel.a", 3000}, {"other", std::nullopt}};
  g.probe.snapshot.delivered = 4;
  g.probe.session = DesktopSession{
      true, true, NotificationServerInfo{"srv", "v", "2", "1.2", {"actions", kMarker}},
      std::nullopt, false};
  ASSERT_TRUE(g.settings.setData(
      kPlanKey, "[" + reminderJson("a", 3000) + "," + reminderJson("b", 5000) + "]"));
  ASSERT_TRUE(g.settings.setString(kLauncherSettingsKey, "/valid/quorvel"));

  const DiagnosisFacts facts = gatherDiagnosis(g.services, 25.0);
  EXPECT_EQ(facts.plan, 2u);
  EXPECT_EQ(nextDue(facts.center), 3000);
  ASSERT_TRUE(facts.launcher.has_value());
  EXPECT_TRUE(facts.launcher->valid);
  EXPECT_EQ(g.refresh.inspectedFor, "/valid/quorvel-canonical");
  EXPECT_EQ(g.refresh.changes, 0);
  ASSERT_EQ(g.probe.limits.size(), 2u);
  for (double limit : g.probe.limits) EXPECT_TRUE(limit > 0 && limit <= 25.0) << limit;

  const std::vector<Problem> problems = diagnosisProblems(facts);
  const std::string json = diagnosisJson(facts, problems);
  const std::string report = diagnosisReport(facts, problems);
  // The server's capability carries the marker on purpose: only the reminders' texts must not
  // appear, so the marker is counted once in each, from the capability.
  for (const std::string* text : {&json, &report}) {
    EXPECT_EQ(text->find(std::string(kMarker) + " title"), std::string::npos) << *text;
    EXPECT_EQ(text->find(std::string(kMarker) + " text"), std::string::npos) << *text;
    EXPECT_THAT(*text, Not(HasSubstr("notification/")));
  }

  simdjson::dom::parser parser;
  simdjson::dom::element root;
  ASSERT_EQ(parser.parse(json).get(root), simdjson::SUCCESS) << json;
  EXPECT_EQ(std::string_view(root["version"].get_string().value()), kVersion);
  EXPECT_EQ(std::string_view(root["platform"].get_string().value()), "linux");
  EXPECT_EQ(std::string_view(root["authorization"].get_string().value()), "authorized");
  EXPECT_EQ(root["pending"].get_int64().value(), 3);
  EXPECT_EQ(root["delivered"].get_int64().value(), 4);
  EXPECT_EQ(root["nextDue"].get_int64().value(), 3000);
  EXPECT_EQ(root["plan"].get_int64().value(), 2);
  EXPECT_EQ(std::string_view(root["launcher"]["path"].get_string().value()), "/valid/quorvel");
  EXPECT_TRUE(root["refreshJob"]["installed"].get_bool().value());
  EXPECT_TRUE(root["presenter"].get_bool().value());
  EXPECT_EQ(std::string_view(root["notificationServer"]["name"].get_string().value()), "srv");
  EXPECT_EQ(root["notificationServer"]["capabilities"].get_array().size(), 2u);
  EXPECT_TRUE(root["signing"].is_null());
  EXPECT_EQ(root["problems"].get_array().size(), problems.size());
  EXPECT_THAT(report, HasSubstr("srv 2 (v, protocol 1.2)"));
}

// On macOS the fixes send the person to the agent's own entry in System Settings, under the name
// the bundle carries, and the JSON carries that name, the translocation, the signing class and a
// job that is switched off.
TEST(DiagnosisTest, MacFixesNameTheBundlesEntryAndTheJsonCarriesTheMacFacts) {
  struct Case {
    const char* name;
    std::string bundleName;
    std::int64_t status;
    std::string entry;
  };
  const std::vector<Case> cases = {
      {"denied", "Quorvel Notifications", kAuthorizationDenied,
       "System Settings > Notifications > Quorvel Notifications."},
      {"alerts off", "Quorvel Notifications", kAuthorizationAuthorized,
       "System Settings > Notifications > Quorvel Notifications."},
      {"no name known", "", kAuthorizationDenied,
       "System Settings > Notifications, under the agent's name."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DiagnosisFacts facts = healthyMac();
    facts.bundle->name = c.bundleName;
    facts.bundle->settings->alertStyle = "none";
    facts.center.authorizationStatus = c.status;
    const std::vector<Problem> problems = diagnosisProblems(facts);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_THAT(problems[0].fix, HasSubstr(c.entry));
    EXPECT_THAT(problems[0].fix, Not(HasSubstr("> Quorvel.")));
  }

  DiagnosisFacts facts = healthyMac();
  facts.bundle->name = "Quorvel Notifications";
  facts.bundle->signing = BundleSigning::kAppStore;
  facts.bundle->translocated = true;
  facts.refreshJob.switchedOff = RefreshJobSwitchedOff{"under Login Items", "Switch it on."};
  const std::vector<Problem> problems = diagnosisProblems(facts);
  const std::string json = diagnosisJson(facts, problems);
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  ASSERT_EQ(parser.parse(json).get(root), simdjson::SUCCESS) << json;
  EXPECT_EQ(std::string_view(root["signing"]["class"].get_string().value()), "app-store");
  EXPECT_EQ(std::string_view(root["signing"]["name"].get_string().value()),
            "Quorvel Notifications");
  EXPECT_TRUE(root["signing"]["translocated"].get_bool().value());
  EXPECT_EQ(std::string_view(root["refreshJob"]["switchedOff"]["where"].get_string().value()),
            "under Login Items");
  EXPECT_EQ(std::string_view(root["refreshJob"]["switchedOff"]["fix"].get_string().value()),
            "Switch it on.");
  EXPECT_EQ(root["problems"].get_array().size(), 2u);
  const std::string report = diagnosisReport(facts, problems);
  EXPECT_THAT(report, HasSubstr("job switched off      under Login Items"));
  EXPECT_THAT(report, HasSubstr("app-store (valid)"));

  // Elsewhere, and on a Mac whose job is on, the member is null.
  EXPECT_THAT(diagnosisJson(healthyMac(), {}), HasSubstr("\"switchedOff\":null"));
}

// A presenter lock that is not the user's own tells nothing: the report says which it is and
// why, the JSON says null for the presenter and gives the reason.
TEST(DiagnosisTest, ARefusedPresenterLockIsReportedAsSuch) {
  DiagnosisFacts facts = healthyLinux();
  const std::string why =
      "the presenter lock /run/user/1000/quorvel-notifications-presenter.lock is refused: it "
      "belongs to user 1001, not to user 1000";
  facts.desktop->presenterRunning = false;
  facts.desktop->presenterLockRefused = why;
  const std::vector<Problem> problems = diagnosisProblems(facts);
  EXPECT_THAT(diagnosisReport(facts, problems), HasSubstr("unknown: " + why));
  const std::string json = diagnosisJson(facts, problems);
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  ASSERT_EQ(parser.parse(json).get(root), simdjson::SUCCESS) << json;
  EXPECT_TRUE(root["presenter"].is_null()) << json;
  EXPECT_EQ(std::string_view(root["presenterLockRefused"].get_string().value()), why);
  EXPECT_TRUE(diagnosisJson(healthyLinux(), {}).find("\"presenterLockRefused\":null") !=
              std::string::npos);
}

// What cannot be read, or is not there, reads as such: and the JSON says null, never a guess.
TEST(DiagnosisTest, WhatCannotBeReadIsNullAndItsProblemIsListed) {
  Gathered g;
  g.probe.snapshot.error = "state file unreadable";
  ASSERT_TRUE(g.settings.setData(kPlanKey, "not json"));
  ASSERT_TRUE(g.settings.setString(kLauncherSettingsKey, "/elsewhere/quorvel"));

  const DiagnosisFacts facts = gatherDiagnosis(g.services, 25.0);
  EXPECT_EQ(g.refresh.inspectedFor, std::nullopt);
  const std::vector<Problem> problems = diagnosisProblems(facts);
  const std::string json = diagnosisJson(facts, problems);
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  ASSERT_EQ(parser.parse(json).get(root), simdjson::SUCCESS) << json;
  for (const char* key : {"authorization", "delivered", "nextDue", "plan", "presenter",
                          "notificationServer", "notificationSettings"}) {
    EXPECT_TRUE(root[key].is_null()) << key << " in " << json;
  }
  EXPECT_FALSE(root["launcher"]["valid"].get_bool().value());
  EXPECT_THAT(std::string(root["launcher"]["why"].get_string().value()),
              HasSubstr("no desktop entry names it"));
  std::string whats;
  for (const Problem& problem : problems) whats += problem.what + "\n";
  EXPECT_THAT(whats, HasSubstr("could not be read"));
  EXPECT_THAT(whats, HasSubstr("stored plan"));
  EXPECT_THAT(whats, HasSubstr("does not pass the check"));
}

}  // namespace
}  // namespace quorvel
