// Check-only declarations (see ../README.md): the ServiceManagement API that platform/mac uses to
// ask whether the background refresh job is switched off under Login Items.
#ifndef QUORVEL_CHECK_SERVICEMANAGEMENT_SERVICEMANAGEMENT_H_
#define QUORVEL_CHECK_SERVICEMANAGEMENT_SERVICEMANAGEMENT_H_

#include <Foundation/Foundation.h>
#include <os/availability.h>

// Availability from Apple's reference pages
// (developer.apple.com/documentation/servicemanagement/smappservice): SMAppService, its status
// values and statusForLegacyURL: are macOS 13.0 and later, never deprecated.

NS_ASSUME_NONNULL_BEGIN

// ServiceManagement/SMAppService.h
typedef NS_ENUM(NSInteger, SMAppServiceStatus) {
  SMAppServiceStatusNotRegistered,
  SMAppServiceStatusEnabled,
  SMAppServiceStatusRequiresApproval,
  SMAppServiceStatusNotFound,
} API_AVAILABLE(macos(13.0));

// ServiceManagement/SMAppService.h
API_AVAILABLE(macos(13.0))
@interface SMAppService : NSObject
// The authorization status of a launchd property list installed the way earlier macOS versions
// did (a legacy login item, launch agent or daemon), given the URL of the property list.
+ (SMAppServiceStatus)statusForLegacyURL:(NSURL *)url;
- (instancetype)init NS_UNAVAILABLE;
@end

NS_ASSUME_NONNULL_END

#endif  // QUORVEL_CHECK_SERVICEMANAGEMENT_SERVICEMANAGEMENT_H_
