// Check-only declarations (see README.md): which Apple platform the code is compiled for, as
// TargetConditionals.h tells it (GoogleTest's headers ask): macOS, not iOS.
#ifndef QUORVEL_CHECK_TARGETCONDITIONALS_H_
#define QUORVEL_CHECK_TARGETCONDITIONALS_H_

#define TARGET_OS_MAC 1
#define TARGET_OS_OSX 1
#define TARGET_OS_IPHONE 0
#define TARGET_OS_IOS 0

#endif  // QUORVEL_CHECK_TARGETCONDITIONALS_H_
