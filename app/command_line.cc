#include "app/command_line.h"

#include <cerrno>

#include "base/version.h"

namespace quorvel {
namespace {

constexpr const char* kUsage =
    R"(usage: quorvel-notifications OPERATION INPUT OUTPUT [LAUNCHER]
       quorvel-notifications --diagnose [--json]
       quorvel-notifications --help | --version

A host application starts the agent to run one operation; the agent writes one result word to
OUTPUT and ends.

Operations (compared exactly):
  status       reports the notification permission: GRANTED, DENIED or NOT_REQUESTED
  request      asks for the permission when it was never asked, then reports it as status does
  synchronize  mirrors the reminders in INPUT (a JSON array) into scheduled notifications: OK
  clear        withdraws every notification and forgets the stored plan: OK

INPUT     the reminders file, read by synchronize only (present for every operation)
OUTPUT    the result file, replaced whole at the end of the run
LAUNCHER  the host's executable; recorded when valid, and started by the refresh job

Other results: ERROR (some notifications could not be scheduled, or the plan could not be
stored), "ERROR: <description>", "ERROR: unknown operation", "ERROR: operation timed out".

With fewer than three arguments (other than the forms with options above) the agent waits for
a notification response (a click), opens its link and ends; it ends after 10 seconds when none
comes.

--diagnose prints what the agent sees (the permission, the pending and delivered notifications,
the stored plan, the launcher, the refresh job, and the desktop's notification server or the
bundle's signing) and every problem that keeps reminders from showing, with what to do about it;
--json prints it as one JSON object. It only reads, and never prints a reminder's content. Exit
status 0 when it finds no problem, 1 when it finds any, 2 for a usage error.

Environment: QUORVEL_LOG=stderr mirrors the log lines to standard error; QUORVEL_LOG=debug
adds detail. The lines go to the system log (syslog) in any case.
)";

}  // namespace

std::optional<ErrorOr<DiagnosisForm>> diagnosisRequest(const std::vector<std::string>& arguments) {
  if (arguments.size() < 2 || arguments[1] != "--diagnose") return std::nullopt;
  if (arguments.size() == 2) return ErrorOr<DiagnosisForm>(DiagnosisForm::kReport);
  if (arguments.size() == 3 && arguments[2] == "--json") {
    return ErrorOr<DiagnosisForm>(DiagnosisForm::kJson);
  }
  // The first argument that has no place: anything but --json right after --diagnose.
  const std::size_t at = arguments[2] == "--json" ? 3 : 2;
  return ErrorOr<DiagnosisForm>(Error{kPosixErrorDomain, EINVAL,
                                      "--diagnose takes only --json; argument " +
                                          std::to_string(at) + " is \"" + arguments[at] + "\""});
}

std::optional<std::string> immediateAnswer(const std::vector<std::string>& arguments) {
  if (arguments.size() != 2) return std::nullopt;
  if (arguments[1] == "--help" || arguments[1] == "-h") return std::string(kUsage);
  if (arguments[1] == "--version") {
    return "quorvel-notifications " + std::string(kVersion) + "\n";
  }
  return std::nullopt;
}

}  // namespace quorvel
