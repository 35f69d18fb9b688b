// Self-test of scripts/check-macos.sh: Login Items' status of a job file (SMAppService) is macOS
// 13.0 and later; asked without an @available check, for a bundle that runs from 12.0, it fails.
// expect: 'SMAppService' is only available on macOS 13.0 or newer
#import <Foundation/Foundation.h>
#import <ServiceManagement/ServiceManagement.h>

long loginItemStatus(NSURL* job) {
  return static_cast<long>([SMAppService statusForLegacyURL:job]);
}
