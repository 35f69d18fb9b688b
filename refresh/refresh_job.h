// What every form of the background refresh job shares: its name, and the argument with which it
// starts the host every kRefreshIntervalSeconds.
#ifndef QUORVEL_REFRESH_REFRESH_JOB_H_
#define QUORVEL_REFRESH_REFRESH_JOB_H_

namespace quorvel {

inline constexpr const char* kRefreshJobLabel = "com.tamberlo.quorvel.notification-refresh";
inline constexpr const char* kRefreshArgument = "--refresh-notifications";
inline constexpr int kRefreshIntervalSeconds = 900;

}  // namespace quorvel

#endif  // QUORVEL_REFRESH_REFRESH_JOB_H_
