#include "app/diagnosis.h"

#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <utility>

#include "app/notification_agent.h"
#include "base/json_text.h"
#include "base/version.h"
#include "model/reminder.h"
#include "platform/notification_center.h"
#include "refresh/launcher.h"
#include "sync/synchronize_operation.h"

namespace quorvel {
namespace {

// ---- The rules ----

std::optional<Problem> noSessionBus(const DiagnosisFacts& facts) {
  if (!facts.desktop || facts.desktop->sessionBus) return std::nullopt;
  return Problem{
      "There is no session bus (" +
          facts.desktop->serverError.value_or(
              "neither DBUS_SESSION_BUS_ADDRESS nor $XDG_RUNTIME_DIR/bus is there") +
          "), so no notification can reach the desktop.",
      "Run the host application in the person's desktop session; a process started from a plain "
      "terminal login, ssh or cron has no session bus."};
}

std::optional<Problem> noNotificationServer(const DiagnosisFacts& facts) {
  if (!facts.desktop || !facts.desktop->sessionBus || facts.desktop->server ||
      facts.desktop->serverActivatable) {
    return std::nullopt;
  }
  return Problem{
      "No notification server (org.freedesktop.Notifications) answers on the session "
      "bus" +
          (facts.desktop->serverError ? ": " + *facts.desktop->serverError : "") + ".",
      "Install or start the desktop's notification server (GNOME Shell and KDE Plasma "
      "have one; on other desktops dunst, mako or notification-daemon)."};
}

std::optional<Problem> serverWithoutActions(const DiagnosisFacts& facts) {
  if (!facts.desktop || !facts.desktop->server) return std::nullopt;
  const std::vector<std::string>& capabilities = facts.desktop->server->capabilities;
  if (std::find(capabilities.begin(), capabilities.end(), "actions") != capabilities.end()) {
    return std::nullopt;
  }
  return Problem{"The notification server " + facts.desktop->server->name +
                     " does not offer the \"actions\" capability, so clicking a reminder cannot "
                     "open it in the application.",
                 "Use a notification server with actions, or enable them in its settings (dunst: "
                 "a mouse action of \"do_action\")."};
}

std::optional<Problem> pendingWithoutPresenter(const DiagnosisFacts& facts) {
  if (!facts.desktop || !facts.desktop->sessionBus || facts.desktop->presenterRunning ||
      facts.desktop->presenterLockRefused || facts.center.pending.empty()) {
    return std::nullopt;
  }
  return Problem{std::to_string(facts.center.pending.size()) +
                     " notification(s) are pending, but no desktop presenter runs to show them "
                     "when they fall due.",
                 "Log in again (the presenter starts at login) or run "
                 "\"quorvel-notifications-center serve\" in the desktop session."};
}

std::optional<Problem> centerUnreadable(const DiagnosisFacts& facts) {
  if (!facts.center.error) return std::nullopt;
  return Problem{"The notification centre could not be read: " + *facts.center.error + ".",
                 "Check that the user's state folder can be read, then run the diagnosis again."};
}

// Where System Settings lists the agent's notifications: under the bundle's own name.
std::string notificationSettingsEntry(const DiagnosisFacts& facts) {
  if (!facts.bundle || facts.bundle->name.empty()) {
    return "System Settings > Notifications, under the agent's name";
  }
  return "System Settings > Notifications > " + facts.bundle->name;
}

std::optional<Problem> permissionDenied(const DiagnosisFacts& facts) {
  if (facts.center.authorizationStatus != kAuthorizationDenied) return std::nullopt;
  return Problem{"The person has denied notifications for the application.",
                 facts.platform == "macos"
                     ? "Allow them in " + notificationSettingsEntry(facts) + "."
                     : "Allow them again (quorvel-notifications-center set-authorization "
                       "authorized), then let the host synchronize."};
}

std::optional<Problem> permissionNotAsked(const DiagnosisFacts& facts) {
  if (facts.center.authorizationStatus != kAuthorizationNotDetermined) return std::nullopt;
  return Problem{"The person has not been asked for permission to show notifications yet.",
                 "Let the host application run the \"request\" operation."};
}

std::optional<Problem> planUnreadable(const DiagnosisFacts& facts) {
  if (!facts.planError) return std::nullopt;
  return Problem{"The stored plan cannot be read: " + *facts.planError + ".",
                 "Let the host synchronize: the next run plans from the host's reminders again."};
}

std::optional<Problem> launcherInvalid(const DiagnosisFacts& facts) {
  if (!facts.launcher || facts.launcher->valid) return std::nullopt;
  return Problem{"The recorded launcher " + facts.launcher->recorded +
                     " does not pass the check: " + facts.launcher->why + ".",
                 "Let the host pass the path of its installed executable with its next "
                 "operation."};
}

std::optional<Problem> launcherWithoutJob(const DiagnosisFacts& facts) {
  if (!facts.launcher || !facts.launcher->valid || facts.refreshJob.installed) return std::nullopt;
  return Problem{
      "A launcher is recorded, but the background refresh job is not installed, so "
      "reminders are not refreshed while the application is closed.",
      "Let the host synchronize; the run installs the job."};
}

std::optional<Problem> jobSwitchedOff(const DiagnosisFacts& facts) {
  if (!facts.refreshJob.switchedOff) return std::nullopt;
  return Problem{"The background refresh job is switched off " +
                     facts.refreshJob.switchedOff->where +
                     ", so the system does not run it and reminders are not refreshed while the "
                     "application is closed.",
                 facts.refreshJob.switchedOff->fix};
}

std::optional<Problem> jobRefused(const DiagnosisFacts& facts) {
  if (!facts.refreshJob.refused) return std::nullopt;
  return Problem{
      "The system refused to load the background refresh job (" + *facts.refreshJob.refused + ").",
      "The agent's log says what launchctl answered; the next synchronize tries to load the job "
      "again."};
}

std::optional<Problem> signingRefused(const DiagnosisFacts& facts) {
  if (!facts.bundle) return std::nullopt;
  const BundleSigning signing = facts.bundle->signing;
  if (signing != BundleSigning::kUnsigned && signing != BundleSigning::kAdHoc) return std::nullopt;
  return Problem{"The bundle " + facts.bundle->path + " is " +
                     (signing == BundleSigning::kUnsigned ? "not signed" : "signed ad hoc") +
                     "; macOS refuses to run it on other Macs or to let it post notifications.",
                 "Sign the bundle with a Developer ID certificate and the hardened runtime, and "
                 "notarise it."};
}

std::optional<Problem> bundleTranslocated(const DiagnosisFacts& facts) {
  if (!facts.bundle || !facts.bundle->translocated) return std::nullopt;
  return Problem{"The application runs from a temporary copy at " + facts.bundle->path +
                     " that macOS made because it was opened where it was downloaded (App "
                     "Translocation); the background refresh job does not take a launcher there, "
                     "as the copy goes away when it quits.",
                 "Move the application to the Applications folder with Finder and open it from "
                 "there."};
}

std::optional<Problem> alertsOff(const DiagnosisFacts& facts) {
  // Alerts matter only while notifications are allowed; a denial or a question not yet asked is
  // a problem of its own.
  if (facts.center.authorizationStatus != kAuthorizationAuthorized &&
      facts.center.authorizationStatus != kAuthorizationProvisional) {
    return std::nullopt;
  }
  if (!facts.bundle || !facts.bundle->settings) return std::nullopt;
  const BundleNotificationSettings& settings = *facts.bundle->settings;
  if (settings.alertSetting != "disabled" && settings.alertStyle != "none") return std::nullopt;
  return Problem{
      "Notifications are allowed, but the person has switched their alerts off, so "
      "they only appear in Notification Centre.",
      "Choose the alert style Banners or Alerts in " + notificationSettingsEntry(facts) + "."};
}

// ---- Writing ----

void appendNullable(std::string& out, const std::optional<std::int64_t>& value) {
  if (value) {
    appendJsonInteger(out, *value);
  } else {
    out += "null";
  }
}

void appendStrings(std::string& out, const std::vector<std::string>& values) {
  out += '[';
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ',';
    appendJsonString(out, values[i]);
  }
  out += ']';
}

// Appends `"key":` after a comma unless it is the object's first member.
void appendKey(std::string& out, std::string_view key) {
  if (out.back() != '{') out += ',';
  appendJsonString(out, key);
  out += ':';
}

struct StringMember {
  std::string_view key;
  std::string_view value;
};

// Appends string members to the object being written.
void appendMembers(std::string& out, std::initializer_list<StringMember> members) {
  for (const StringMember& member : members) {
    appendKey(out, member.key);
    appendJsonString(out, member.value);
  }
}

std::optional<std::int64_t> count(const std::optional<std::size_t>& value) {
  if (!value) return std::nullopt;
  return static_cast<std::int64_t>(*value);
}

std::string yesNo(bool value) { return value ? "yes" : "no"; }

std::string orUnknown(const std::optional<std::size_t>& value) {
  return value ? std::to_string(*value) : "unknown";
}

std::string joined(const std::vector<std::string>& values) {
  std::string text;
  for (const std::string& value : values) {
    if (!text.empty()) text += ", ";
    text += value;
  }
  return text.empty() ? "none" : text;
}

// "2026-12-13 21:00:00 UTC" for milliseconds since the epoch.
std::string utcText(std::int64_t ms) {
  const std::chrono::sys_seconds at{std::chrono::floor<std::chrono::seconds>(
      std::chrono::sys_time<std::chrono::milliseconds>(std::chrono::milliseconds(ms)))};
  const std::chrono::year_month_day day{std::chrono::floor<std::chrono::days>(at)};
  const std::chrono::hh_mm_ss time{at - std::chrono::floor<std::chrono::days>(at)};
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u %02lld:%02lld:%02lld UTC",
                static_cast<int>(day.year()), static_cast<unsigned>(day.month()),
                static_cast<unsigned>(day.day()), static_cast<long long>(time.hours().count()),
                static_cast<long long>(time.minutes().count()),
                static_cast<long long>(time.seconds().count()));
  return text;
}

}  // namespace

const std::vector<ProblemRule>& problemRules() {
  static const std::vector<ProblemRule> rules = {noSessionBus,
                                                 noNotificationServer,
                                                 serverWithoutActions,
                                                 pendingWithoutPresenter,
                                                 centerUnreadable,
                                                 permissionDenied,
                                                 permissionNotAsked,
                                                 planUnreadable,
                                                 launcherInvalid,
                                                 launcherWithoutJob,
                                                 jobSwitchedOff,
                                                 jobRefused,
                                                 signingRefused,
                                                 bundleTranslocated,
                                                 alertsOff};
  return rules;
}

std::vector<Problem> diagnosisProblems(const DiagnosisFacts& facts) {
  std::vector<Problem> problems;
  for (ProblemRule rule : problemRules()) {
    if (std::optional<Problem> problem = rule(facts)) problems.push_back(std::move(*problem));
  }
  return problems;
}

std::string_view signingWord(BundleSigning signing) {
  switch (signing) {
    case BundleSigning::kDeveloperId:
      return "developer-id";
    case BundleSigning::kAppStore:
      return "app-store";
    case BundleSigning::kDistribution:
      return "distribution";
    case BundleSigning::kDevelopment:
      return "development";
    case BundleSigning::kAdHoc:
      return "ad-hoc";
    case BundleSigning::kUnsigned:
      return "unsigned";
    case BundleSigning::kUnknown:
      break;
  }
  return "unknown";
}

std::optional<std::int64_t> nextDue(const CenterSnapshot& center) {
  std::optional<std::int64_t> earliest;
  for (const CenterSnapshot::Pending& pending : center.pending) {
    if (pending.dueAtMs && (!earliest || *pending.dueAtMs < *earliest)) earliest = pending.dueAtMs;
  }
  return earliest;
}

std::string diagnosisJson(const DiagnosisFacts& facts, const std::vector<Problem>& problems) {
  std::string out = "{";
  appendKey(out, "version");
  appendJsonString(out, facts.version);
  appendKey(out, "platform");
  appendJsonString(out, facts.platform);
  appendKey(out, "authorization");
  if (facts.center.authorizationStatus) {
    appendJsonString(out, authorizationName(*facts.center.authorizationStatus).value_or("unknown"));
  } else {
    out += "null";
  }
  appendKey(out, "pending");
  appendJsonInteger(out, static_cast<std::int64_t>(facts.center.pending.size()));
  appendKey(out, "delivered");
  appendNullable(out, count(facts.center.delivered));
  appendKey(out, "nextDue");
  appendNullable(out, nextDue(facts.center));
  appendKey(out, "plan");
  appendNullable(out, count(facts.plan));

  appendKey(out, "launcher");
  if (facts.launcher) {
    out += '{';
    appendKey(out, "path");
    appendJsonString(out, facts.launcher->recorded);
    appendKey(out, "valid");
    out += facts.launcher->valid ? "true" : "false";
    appendKey(out, "why");
    if (facts.launcher->valid) {
      out += "null";
    } else {
      appendJsonString(out, facts.launcher->why);
    }
    out += '}';
  } else {
    out += "null";
  }

  appendKey(out, "refreshJob");
  out += '{';
  appendKey(out, "installed");
  out += facts.refreshJob.installed ? "true" : "false";
  appendKey(out, "current");
  out += facts.refreshJob.current ? "true" : "false";
  appendKey(out, "refused");
  if (facts.refreshJob.refused) {
    appendJsonString(out, *facts.refreshJob.refused);
  } else {
    out += "null";
  }
  appendKey(out, "files");
  appendStrings(out, facts.refreshJob.files);
  appendKey(out, "switchedOff");
  if (facts.refreshJob.switchedOff) {
    out += '{';
    appendMembers(out, {{"where", facts.refreshJob.switchedOff->where},
                        {"fix", facts.refreshJob.switchedOff->fix}});
    out += '}';
  } else {
    out += "null";
  }
  out += '}';

  appendKey(out, "sessionBus");
  out += facts.desktop ? (facts.desktop->sessionBus ? "true" : "false") : "null";
  appendKey(out, "presenter");
  out += facts.desktop && !facts.desktop->presenterLockRefused
             ? (facts.desktop->presenterRunning ? "true" : "false")
             : "null";
  appendKey(out, "presenterLockRefused");
  if (facts.desktop && facts.desktop->presenterLockRefused) {
    appendJsonString(out, *facts.desktop->presenterLockRefused);
  } else {
    out += "null";
  }
  appendKey(out, "notificationServer");
  if (facts.desktop && facts.desktop->server) {
    const NotificationServerInfo& server = *facts.desktop->server;
    out += '{';
    appendMembers(out, {{"name", server.name},
                        {"vendor", server.vendor},
                        {"version", server.version},
                        {"specVersion", server.specVersion}});
    appendKey(out, "capabilities");
    appendStrings(out, server.capabilities);
    out += '}';
  } else {
    out += "null";
  }

  appendKey(out, "signing");
  if (facts.bundle) {
    out += '{';
    appendMembers(out, {{"bundle", facts.bundle->path},
                        {"name", facts.bundle->name},
                        {"class", signingWord(facts.bundle->signing)},
                        {"detail", facts.bundle->signingDetail}});
    appendKey(out, "translocated");
    out += facts.bundle->translocated ? "true" : "false";
    out += '}';
  } else {
    out += "null";
  }
  appendKey(out, "notificationSettings");
  if (facts.bundle && facts.bundle->settings) {
    const BundleNotificationSettings& settings = *facts.bundle->settings;
    out += '{';
    appendMembers(out, {{"alertStyle", settings.alertStyle},
                        {"sound", settings.sound},
                        {"alertSetting", settings.alertSetting}});
    out += '}';
  } else {
    out += "null";
  }

  appendKey(out, "problems");
  out += '[';
  for (std::size_t i = 0; i < problems.size(); ++i) {
    if (i > 0) out += ',';
    out += '{';
    appendMembers(out, {{"what", problems[i].what}, {"fix", problems[i].fix}});
    out += '}';
  }
  out += "]}\n";
  return out;
}

std::string diagnosisReport(const DiagnosisFacts& facts, const std::vector<Problem>& problems) {
  std::string out = "quorvel-notifications " + facts.version + " on " + facts.platform + "\n\n";
  const auto line = [&out](std::string_view label, const std::string& value) {
    out += "  ";
    out += label;
    out += std::string(label.size() < 22 ? 22 - label.size() : 1, ' ');
    out += value;
    out += '\n';
  };
  out += "Notification centre\n";
  line("permission",
       std::string(facts.center.authorizationStatus
                       ? authorizationName(*facts.center.authorizationStatus).value_or("unknown")
                       : "unknown"));
  line("pending", std::to_string(facts.center.pending.size()));
  line("delivered", orUnknown(facts.center.delivered));
  const std::optional<std::int64_t> due = nextDue(facts.center);
  line("next due", due ? utcText(*due) : "none");
  line("stored plan", facts.plan ? std::to_string(*facts.plan) + " reminder(s)" : "unreadable");

  out += "\nBackground refresh\n";
  if (facts.launcher) {
    line("launcher", facts.launcher->recorded);
    line("launcher check", facts.launcher->valid ? "passes" : "fails: " + facts.launcher->why);
  } else {
    line("launcher", "none recorded");
  }
  line("job installed", yesNo(facts.refreshJob.installed));
  line("job as written now", yesNo(facts.refreshJob.current));
  if (facts.refreshJob.refused) line("job refused", *facts.refreshJob.refused);
  if (facts.refreshJob.switchedOff) line("job switched off", facts.refreshJob.switchedOff->where);
  line("job files", joined(facts.refreshJob.files));

  if (facts.desktop) {
    out += "\nDesktop session\n";
    line("session bus", yesNo(facts.desktop->sessionBus));
    line("presenter running", facts.desktop->presenterLockRefused
                                  ? "unknown: " + *facts.desktop->presenterLockRefused
                                  : yesNo(facts.desktop->presenterRunning));
    if (facts.desktop->server) {
      const NotificationServerInfo& server = *facts.desktop->server;
      line("notification server", server.name + " " + server.version + " (" + server.vendor +
                                      ", protocol " + server.specVersion + ")");
      line("capabilities", joined(server.capabilities));
    } else if (facts.desktop->serverActivatable) {
      line("notification server", "not running; the bus starts it when needed");
    } else {
      line("notification server",
           "none" + (facts.desktop->serverError ? " (" + *facts.desktop->serverError + ")"
                                                : std::string()));
    }
  }
  if (facts.bundle) {
    out += "\nApplication bundle\n";
    line("bundle", facts.bundle->path);
    if (!facts.bundle->name.empty()) line("name", facts.bundle->name);
    if (facts.bundle->translocated) line("translocated", "yes (a temporary copy)");
    line("signing", std::string(signingWord(facts.bundle->signing)) + " (" +
                        facts.bundle->signingDetail + ")");
    if (facts.bundle->settings) {
      line("alert style", facts.bundle->settings->alertStyle);
      line("alerts", facts.bundle->settings->alertSetting);
      line("sound", facts.bundle->settings->sound);
    }
  }

  out += "\n";
  if (problems.empty()) {
    out += "No problems found.\n";
    return out;
  }
  out += "Problems\n";
  for (const Problem& problem : problems) {
    out += "  - " + problem.what + "\n    Fix: " + problem.fix + "\n";
  }
  return out;
}

DiagnosisFacts gatherDiagnosis(const DiagnosisServices& services, double timeLimitSeconds) {
  using Steady = std::chrono::steady_clock;
  const Steady::time_point deadline =
      Steady::now() +
      std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double>(timeLimitSeconds));
  // What is left of the time limit, and never less than a moment, so that every probe is made.
  const auto left = [deadline] {
    return std::max(0.1, std::chrono::duration<double>(deadline - Steady::now()).count());
  };

  DiagnosisFacts facts;
  facts.version = std::string(kVersion);
  facts.platform = services.probe.platformName();
  facts.center = services.probe.center(left());

  if (std::optional<std::string> stored = services.settings.dataForKey(kPlanKey)) {
    if (ErrorOr<std::vector<Reminder>> plan = decodeReminders(*stored)) {
      facts.plan = plan.value().size();
    } else {
      facts.planError = plan.error().description;
    }
  } else {
    facts.plan = 0;
  }

  std::optional<std::string> launcher;
  if (std::optional<std::string> recorded = services.settings.stringForKey(kLauncherSettingsKey)) {
    LauncherFacts found{*recorded, false, ""};
    if (ErrorOr<std::string> valid = services.refresh.validLauncher(*recorded)) {
      found.valid = true;
      launcher = valid.value();
    } else {
      found.why = (launcherCheckFailed(valid.error()) ? "could not be checked: " : "") +
                  valid.error().description;
    }
    facts.launcher = std::move(found);
  }
  facts.refreshJob = services.refresh.inspect(launcher);
  facts.desktop = services.probe.desktopSession(left());
  facts.bundle = services.probe.bundle(left());
  return facts;
}

int runDiagnosis(const DiagnosisServices& services, bool json, std::FILE* out) {
  const DiagnosisFacts facts = gatherDiagnosis(services, kOperationTimeoutSeconds);
  const std::vector<Problem> problems = diagnosisProblems(facts);
  const std::string text = json ? diagnosisJson(facts, problems) : diagnosisReport(facts, problems);
  const bool written = std::fputs(text.c_str(), out) >= 0;
  return std::fflush(out) == 0 && written && problems.empty() ? 0 : 1;
}

}  // namespace quorvel
