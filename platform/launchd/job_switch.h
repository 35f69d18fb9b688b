// Whether launchd may run the background refresh job, found out without loading, starting or
// changing anything. A job whose file is in place can still be switched off: by the person under
// System Settings > General > Login Items > Allow in the Background (macOS 13 and later), or in
// launchd's own list of disabled services (`launchctl disable`, or a management tool).
#ifndef QUORVEL_PLATFORM_LAUNCHD_JOB_SWITCH_H_
#define QUORVEL_PLATFORM_LAUNCHD_JOB_SWITCH_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/host_services.h"

namespace quorvel {

// Where a job can be switched off.
enum class JobSwitchState {
  kOn,               // nothing keeps launchd from running it
  kOffInLoginItems,  // switched off under System Settings > General > Login Items
  kOffInLaunchd,     // listed as disabled in launchd's own list of the user's domain
  kUnknown,          // could not be told (`detail` says why)
};

struct JobSwitchAnswer {
  JobSwitchState state = JobSwitchState::kUnknown;
  // Why the state is unknown, for the log; empty otherwise.
  std::string detail;

  bool operator==(const JobSwitchAnswer&) const = default;
};

// Asks whether the job of the job file `jobPath` (label kRefreshJobLabel) may run. Reads only:
// nothing is loaded, started, enabled or written. Safe from any thread, one call at a time.
class JobSwitch {
 public:
  virtual ~JobSwitch() = default;
  virtual JobSwitchAnswer ask(const std::string& jobPath) = 0;
};

// The values of ServiceManagement's SMAppServiceStatus (SMAppService.h, macOS 13 and later), as
// `+[SMAppService statusForLegacyURL:]` gives them for a job file.
inline constexpr std::int64_t kLoginItemNotRegistered = 0;
inline constexpr std::int64_t kLoginItemEnabled = 1;
inline constexpr std::int64_t kLoginItemRequiresApproval = 2;
inline constexpr std::int64_t kLoginItemNotFound = 3;

// What a Login Items status says: enabled is kOn; requires approval (which it also answers once
// the person has switched the job off) is kOffInLoginItems; not registered, not found and any
// other value are kUnknown, since Login Items then know nothing of the job.
JobSwitchAnswer loginItemSwitch(std::int64_t status);

// What `launchctl print-disabled <domain>` printed says of `label`: true when the block
// "disabled services = { ... }" lists it as disabled ("=> disabled", or "=> true" as older
// launchctl writes it), false when it lists it as enabled or the whole block is there without it;
// none when there is no such block, it is cut off before its end (the output is captured up to a
// limit) without naming the label, or the label's line says something else.
std::optional<bool> disabledInLaunchd(std::string_view printed, std::string_view label);

// Asks launchd: runs `<launchctl> print-disabled gui/<userId>` (at most
// kControlProgramTimeLimitSeconds) and reads its answer with disabledInLaunchd. The label is
// kRefreshJobLabel; `jobPath` is not needed.
class LaunchctlJobSwitch final : public JobSwitch {
 public:
  // `processes` must outlive this.
  LaunchctlJobSwitch(ProcessRunner& processes, std::uint32_t userId, std::string launchctlPath);

  JobSwitchAnswer ask(const std::string& jobPath) override;

 private:
  ProcessRunner& processes_;
  std::uint32_t userId_;
  std::string launchctlPath_;
};

}  // namespace quorvel

#endif  // QUORVEL_PLATFORM_LAUNCHD_JOB_SWITCH_H_
