#ifndef QUORVEL_PLATFORM_POSIX_CLOCK_POSIX_H_
#define QUORVEL_PLATFORM_POSIX_CLOCK_POSIX_H_

#include <cstdint>

#include "platform/host_services.h"

namespace quorvel {

// The system's real-time clock, and local time as the C library knows it (TZ, else the system's
// zone).
class PosixClock final : public Clock {
 public:
  double secondsSinceEpoch() override;
  std::int64_t nextDayAtLocalTimeMs(std::int64_t nowMs, int hour, int minute) override;
};

}  // namespace quorvel

#endif  // QUORVEL_PLATFORM_POSIX_CLOCK_POSIX_H_
