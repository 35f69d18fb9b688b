#include "platform/mac/job_switch_mac.h"

#import <Foundation/Foundation.h>
#import <ServiceManagement/ServiceManagement.h>

#include <utility>

#include "platform/mac/foundation_conversions.h"

namespace quorvel {

MacJobSwitch::MacJobSwitch(ProcessRunner& processes, std::uint32_t userId,
                           std::string launchctlPath)
    : launchd_(processes, userId, std::move(launchctlPath)) {}

JobSwitchAnswer MacJobSwitch::ask(const std::string& jobPath) {
  if (@available(macOS 13.0, *)) {
    NSString* path = toNSString(jobPath);
    if (path != nil) {
      const JobSwitchAnswer loginItems = loginItemSwitch(static_cast<std::int64_t>(
          [SMAppService statusForLegacyURL:[NSURL fileURLWithPath:path isDirectory:NO]]));
      if (loginItems.state != JobSwitchState::kUnknown) return loginItems;
    }
  }
  return launchd_.ask(jobPath);
}

}  // namespace quorvel
