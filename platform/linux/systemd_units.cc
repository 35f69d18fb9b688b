/*
 * Builds the text of the two systemd user units for the refresh job. systemdExecProgram turns the
 * launcher path into one quoted ExecStart word, or into a rejection that says why the path cannot
 * be carried. refreshUnitFiles wraps that word, kRefreshArgument and kRefreshIntervalSeconds into
 * a service file and a timer file, each behind the same header line. Only the quoted path varies
 * between calls, so the same path gives the same bytes.
 */
#include "platform/linux/systemd_units.h"

#include "base/utf8.h"
#include "refresh/launcher.h"

namespace quorvel {

// Both names come from the one label, so the timer and the service share a base name, which is how
// systemd pairs a timer with the service it starts.
std::string refreshServiceName() { return std::string(kRefreshJobLabel) + ".service"; }
std::string refreshTimerName() { return std::string(kRefreshJobLabel) + ".timer"; }

ErrorOr<std::string> systemdExecProgram(std::string_view program) {
  // The empty case is tested first so that front() is never called on an empty view.
  if (program.empty() || program.front() != '/') {
    return launcherRejection("the path is not absolute");
  }
  if (!isValidUtf8(program)) return launcherRejection("the path is not UTF-8");
  std::string word = "\"";
  for (char c : program) {
    const auto byte = static_cast<unsigned char>(c);
    // The byte is compared as unsigned so that the bytes of multi-byte UTF-8 characters (0x80 and
    // up) pass; only the C0 controls and DEL are refused.
    if (byte < 0x20 || byte == 0x7f) {
      return launcherRejection(
          "the path holds a control character, which a systemd unit cannot "
          "carry");
    }
    if (c == '"' || c == '\'' || c == '\\' || c == '$') {
      return launcherRejection(std::string("the path holds ") + c +
                               ", which a systemd unit cannot carry in a program path");
    }
    // Each "%" is written twice, so /opt/a%b becomes "/opt/a%%b" and systemd reads a literal
    // percent sign.
    if (c == '%') word += '%';
    word += c;
  }
  word += '"';
  return word;
}

// Written by hand: the two files are short, fixed texts around one quoted word.
ErrorOr<SystemdUnitFiles> refreshUnitFiles(std::string_view launcherPath) {
  // A rejected path ends the call with that error, so no unit text is built for a path systemd
  // cannot carry.
  ErrorOr<std::string> program = systemdExecProgram(launcherPath);
  if (!program) return program.error();
  // The same text fills the timer's description, OnActiveSec and OnUnitActiveSec, so all three
  // move together when kRefreshIntervalSeconds changes.
  const std::string interval = std::to_string(kRefreshIntervalSeconds);
  const std::string header =
      "# Written by quorvel-notifications: replaced when it differs, removed by \"clear\".\n";

  SystemdUnitFiles units;
  // ExecStart is the quoted program, one space, then kRefreshArgument; for /opt/q/launch the line
  // starts ExecStart="/opt/q/launch" followed by the argument.
  units.service = header +
                  "[Unit]\n"
                  "Description=Refresh the notifications of Quorvel\n"
                  "\n"
                  "[Service]\n"
                  "Type=oneshot\n"
                  "ExecStart=" +
                  program.value() + " " + kRefreshArgument +
                  "\n"
                  "Nice=10\n"
                  "IOSchedulingClass=idle\n";
  units.timer = header +
                "[Unit]\n"
                "Description=Refresh the notifications of Quorvel every " +
                interval +
                " seconds\n"
                "\n"
                "[Timer]\n"
                "OnActiveSec=" +
                interval +
                "\n"
                "OnUnitActiveSec=" +
                interval +
                "\n"
                "\n"
                "[Install]\n"
                "WantedBy=timers.target\n";
  return units;
}

}  // namespace quorvel
