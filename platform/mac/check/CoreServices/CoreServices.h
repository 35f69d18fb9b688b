// Check-only declarations (see ../README.md): the Launch Services call the layer makes.
#ifndef QUORVEL_CHECK_CORESERVICES_CORESERVICES_H_
#define QUORVEL_CHECK_CORESERVICES_CORESERVICES_H_

#include <CoreFoundation/CoreFoundation.h>

extern "C" {

// LaunchServices/LSInfo.h (CoreServices.framework/Frameworks/LaunchServices.framework)
OSStatus LSRegisterURL(CFURLRef _Nonnull inURL, Boolean inUpdate);

}  // extern "C"

#endif  // QUORVEL_CHECK_CORESERVICES_CORESERVICES_H_
