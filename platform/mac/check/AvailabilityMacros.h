// Check-only declarations (see README.md): AvailabilityMacros.h, which GoogleTest's headers
// include on Apple platforms; they use none of its macros, and neither does the project (its
// declarations carry their availability through os/availability.h).
#ifndef QUORVEL_CHECK_AVAILABILITYMACROS_H_
#define QUORVEL_CHECK_AVAILABILITYMACROS_H_

#endif  // QUORVEL_CHECK_AVAILABILITYMACROS_H_
