#include "platform/launchd/job_switch.h"

#include <utility>

#include "refresh/refresh_job.h"
#include "refresh/refresh_log.h"

namespace quorvel {
namespace {

std::string_view trimmed(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r";
  const std::size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

}  // namespace

JobSwitchAnswer loginItemSwitch(std::int64_t status) {
  switch (status) {
    case kLoginItemEnabled:
      return {JobSwitchState::kOn, ""};
    case kLoginItemRequiresApproval:
      return {JobSwitchState::kOffInLoginItems, ""};
    case kLoginItemNotRegistered:
      return {JobSwitchState::kUnknown, "Login Items do not list the job (not registered)"};
    case kLoginItemNotFound:
      return {JobSwitchState::kUnknown, "Login Items do not find the job"};
    default:
      return {JobSwitchState::kUnknown,
              "Login Items answered the unknown status " + std::to_string(status)};
  }
}

std::optional<bool> disabledInLaunchd(std::string_view printed, std::string_view label) {
  bool inBlock = false;
  while (!printed.empty()) {
    const std::size_t end = printed.find('\n');
    const std::string_view line = trimmed(printed.substr(0, end));
    printed = end == std::string_view::npos ? std::string_view() : printed.substr(end + 1);
    if (!inBlock) {
      inBlock = line == "disabled services = {";
      continue;
    }
    if (line == "}") return false;  // the whole list, without the label
    // "label" => state
    constexpr std::string_view kArrow = "\" => ";
    const std::size_t arrow = line.find(kArrow);
    if (line.empty() || line.front() != '"' || arrow == std::string_view::npos) continue;
    if (line.substr(1, arrow - 1) != label) continue;
    const std::string_view state = trimmed(line.substr(arrow + kArrow.size()));
    if (state == "disabled" || state == "true") return true;
    if (state == "enabled" || state == "false") return false;
    return std::nullopt;
  }
  // No list at all, or one cut off before its end.
  return std::nullopt;
}

LaunchctlJobSwitch::LaunchctlJobSwitch(ProcessRunner& processes, std::uint32_t userId,
                                       std::string launchctlPath)
    : processes_(processes), userId_(userId), launchctlPath_(std::move(launchctlPath)) {}

JobSwitchAnswer LaunchctlJobSwitch::ask(const std::string& /*jobPath*/) {
  const std::string domain = "gui/" + std::to_string(userId_);
  const ProcessOutcome outcome = processes_.runAndWait(launchctlPath_, {"print-disabled", domain},
                                                       kControlProgramTimeLimitSeconds);
  const std::string asked = launchctlPath_ + " print-disabled " + domain + ": ";
  if (!outcome.status)
    return {JobSwitchState::kUnknown, asked + outcome.status.error().description};
  if (outcome.status.value() != 0) {
    return {JobSwitchState::kUnknown,
            asked + "exit status " + std::to_string(outcome.status.value())};
  }
  const std::optional<bool> disabled = disabledInLaunchd(outcome.output, kRefreshJobLabel);
  if (!disabled) {
    return {JobSwitchState::kUnknown,
            asked + "its answer does not say whether " + kRefreshJobLabel + " is disabled"};
  }
  return {*disabled ? JobSwitchState::kOffInLaunchd : JobSwitchState::kOn, ""};
}

}  // namespace quorvel
