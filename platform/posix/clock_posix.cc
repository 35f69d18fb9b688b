#include "platform/posix/clock_posix.h"

#include <ctime>

namespace quorvel {

double PosixClock::secondsSinceEpoch() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace quorvel
