// Whether the background refresh job is switched off, as macOS tells it. Objective-C++ in its
// implementation; this header is plain C++.
#ifndef QUORVEL_PLATFORM_MAC_JOB_SWITCH_MAC_H_
#define QUORVEL_PLATFORM_MAC_JOB_SWITCH_MAC_H_

#include <cstdint>
#include <string>

#include "platform/host_services.h"
#include "platform/launchd/job_switch.h"

namespace quorvel {

// From macOS 13 on, asks Login Items in the process (`+[SMAppService statusForLegacyURL:]` with
// the job file's URL: no child process, nothing started or changed); when they know nothing of
// the job (not registered, not found), and on macOS 12, which has no such switch, asks launchd's
// disabled list (LaunchctlJobSwitch: `launchctl print-disabled gui/<uid>`).
class MacJobSwitch final : public JobSwitch {
 public:
  // `processes` must outlive this.
  MacJobSwitch(ProcessRunner& processes, std::uint32_t userId, std::string launchctlPath);

  JobSwitchAnswer ask(const std::string& jobPath) override;

 private:
  LaunchctlJobSwitch launchd_;
};

}  // namespace quorvel

#endif  // QUORVEL_PLATFORM_MAC_JOB_SWITCH_MAC_H_
