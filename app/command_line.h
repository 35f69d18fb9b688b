// What the agent answers at once, without running: its usage and its version.
#ifndef QUORVEL_APP_COMMAND_LINE_H_
#define QUORVEL_APP_COMMAND_LINE_H_

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace quorvel {

// For an argument vector of exactly one argument after the program, "--help" or "-h" (the
// usage) or "--version" (the version line): the text to print on standard output before ending
// with status 0. None for every other argument vector, which keeps its meaning: fewer than three
// arguments after the program is response-wait mode, so the operating system may start the agent
// with an argument of its own.
std::optional<std::string> immediateAnswer(const std::vector<std::string>& arguments);

// How a diagnosis is asked for: "--diagnose" (the report for a person) or "--diagnose --json".
enum class DiagnosisForm { kReport, kJson };

// For an argument vector whose first argument after the program is "--diagnose": the form, or a
// usage error that says what was wrong (any other argument, or more of them). None for every
// other argument vector.
std::optional<ErrorOr<DiagnosisForm>> diagnosisRequest(const std::vector<std::string>& arguments);

}  // namespace quorvel

#endif  // QUORVEL_APP_COMMAND_LINE_H_
