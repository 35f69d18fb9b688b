// Self-test of scripts/check-macos.sh: a C++ string where the os_log format takes a C string.
// expect: cannot pass non-trivial object of type
#include <os/log.h>

#include <string>

void osLogWithObject(os_log_t log, const std::string& line) {
  os_log_with_type(log, OS_LOG_TYPE_DEFAULT, "%{public}s", line);
}
