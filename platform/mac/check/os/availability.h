// Check-only declarations (see ../README.md): the availability markings of Apple's API, in the
// forms the declarations here use (macOS only: the other platforms' arguments are left out).
#ifndef QUORVEL_CHECK_OS_AVAILABILITY_H_
#define QUORVEL_CHECK_OS_AVAILABILITY_H_

// os/availability.h: API_AVAILABLE(macos(10.14)) marks a declaration introduced in macOS 10.14;
// used before the deployment target allows it (-mmacosx-version-min, the target triple) and
// outside an @available check, it is an -Wunguarded-availability warning.
#define QUORVEL_CHECK_API_AVAILABLE_macos(introducedIn) \
  __attribute__((availability(macos, introduced = introducedIn)))
#define API_AVAILABLE(platform) QUORVEL_CHECK_API_AVAILABLE_##platform

// os/availability.h: API_DEPRECATED("use X", macos(10.14, 11.0)) marks a declaration introduced in
// macOS 10.14 and deprecated in 11.0; used with a deployment target of 11.0 or later, it is a
// -Wdeprecated-declarations warning that carries the message.
#define QUORVEL_CHECK_API_DEPRECATED_macos(introducedIn, deprecatedIn) \
  macos, introduced = introducedIn, deprecated = deprecatedIn
#define API_DEPRECATED(text, platform) \
  __attribute__((availability(QUORVEL_CHECK_API_DEPRECATED_##platform, message = text)))

#endif  // QUORVEL_CHECK_OS_AVAILABILITY_H_
