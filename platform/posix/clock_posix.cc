#include "platform/posix/clock_posix.h"

#include <ctime>
#include <limits>

namespace quorvel {

double PosixClock::secondsSinceEpoch() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

std::int64_t PosixClock::nextDayAtLocalTimeMs(std::int64_t nowMs, int hour, int minute) {
  // Whole seconds, rounded down, so that a time before the epoch stays on its own day.
  const std::int64_t seconds = nowMs >= 0 ? nowMs / 1000 : -((-(nowMs + 1)) / 1000) - 1;
  const std::time_t now = static_cast<std::time_t>(seconds);
  std::tm local{};
  if (localtime_r(&now, &local) == nullptr) return nowMs;
  // mktime normalises the day after the month's last, and with tm_isdst -1 it applies the zone's
  // rule of that day rather than today's, so a change of daylight-saving time in between counts.
  local.tm_mday += 1;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = 0;
  local.tm_isdst = -1;
  const std::time_t next = std::mktime(&local);
  if (next == static_cast<std::time_t>(-1)) return nowMs;
  if (next > std::numeric_limits<std::int64_t>::max() / 1000) {
    return std::numeric_limits<std::int64_t>::max();
  }
  return static_cast<std::int64_t>(next) * 1000;
}

}  // namespace quorvel
