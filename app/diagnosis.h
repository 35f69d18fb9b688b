// The diagnosis: what the agent sees of the notification centre, the stored plan, the launcher,
// the background refresh job and the platform, and every problem that keeps reminders from
// showing, each with what to do about it. It only reads: it asks the person nothing, starts or
// wakes nothing, and writes nothing. It never names a reminder's title, description or link.
#ifndef QUORVEL_APP_DIAGNOSIS_H_
#define QUORVEL_APP_DIAGNOSIS_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/background_refresh.h"
#include "platform/diagnosis_probe.h"
#include "platform/host_services.h"

namespace quorvel {

// The recorded launcher and whether it passes the check now.
struct LauncherFacts {
  std::string recorded;
  bool valid = false;
  // Why it does not pass, or why it could not be checked.
  std::string why;
};

// Everything the diagnosis found.
struct DiagnosisFacts {
  std::string version;
  std::string platform;
  CenterSnapshot center;
  // Reminders in the stored plan; none when the stored plan cannot be read (`planError` says why).
  std::optional<std::size_t> plan;
  std::optional<std::string> planError;
  std::optional<LauncherFacts> launcher;
  RefreshJobInspection refreshJob;
  std::optional<DesktopSession> desktop;
  std::optional<BundleFacts> bundle;
};

// One problem: what is wrong, and what to do about it, each a sentence for a person.
struct Problem {
  std::string what;
  std::string fix;

  bool operator==(const Problem&) const = default;
};

// The rules, in the order their problems are listed: each says whether `facts` show its problem.
using ProblemRule = std::optional<Problem> (*)(const DiagnosisFacts& facts);
const std::vector<ProblemRule>& problemRules();
// Every problem that `facts` show, in the order of problemRules().
std::vector<Problem> diagnosisProblems(const DiagnosisFacts& facts);

// "developer-id", "development", "ad-hoc", "unsigned", "unknown".
std::string_view signingWord(BundleSigning signing);
// The earliest due time among the pending requests, when any is known.
std::optional<std::int64_t> nextDue(const CenterSnapshot& center);

// One JSON object (with a final line feed): version, platform, authorization, pending, delivered,
// nextDue, plan, launcher, refreshJob, sessionBus, presenter, notificationServer, signing,
// notificationSettings and problems.
std::string diagnosisJson(const DiagnosisFacts& facts, const std::vector<Problem>& problems);
// The same for a person, in lines.
std::string diagnosisReport(const DiagnosisFacts& facts, const std::vector<Problem>& problems);

// The log of a diagnosis: its report says all that the log would, so its lines (a launcher that
// the check rejects, say) go nowhere.
class SilentLogger final : public Logger {
 public:
  void log(LogLevel, std::string_view) override {}
  bool debugEnabled() override { return false; }
};

// What a platform gives a diagnosis. Each must outlive the call that uses it.
struct DiagnosisServices {
  DiagnosisProbe& probe;
  BackgroundRefresh& refresh;
  SettingsStore& settings;
};

// Gathers the facts, each probe within what is left of `timeLimitSeconds`.
DiagnosisFacts gatherDiagnosis(const DiagnosisServices& services, double timeLimitSeconds);

// Gathers the facts within the agent's usual time limit, writes the report (or with `json` the
// JSON object) to `out` and returns the exit status: 0 without problems, 1 with any (also when
// the report cannot be written).
int runDiagnosis(const DiagnosisServices& services, bool json, std::FILE* out);

}  // namespace quorvel

#endif  // QUORVEL_APP_DIAGNOSIS_H_
