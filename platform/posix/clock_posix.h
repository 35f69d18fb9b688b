#ifndef QUORVEL_PLATFORM_POSIX_CLOCK_POSIX_H_
#define QUORVEL_PLATFORM_POSIX_CLOCK_POSIX_H_

#include "platform/host_services.h"

namespace quorvel {

// The system's real-time clock.
class PosixClock final : public Clock {
 public:
  double secondsSinceEpoch() override;
};

}  // namespace quorvel

#endif  // QUORVEL_PLATFORM_POSIX_CLOCK_POSIX_H_
