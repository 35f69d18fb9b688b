// The application shell on POSIX.
#ifndef QUORVEL_PLATFORM_POSIX_APPLICATION_SHELL_POSIX_H_
#define QUORVEL_PLATFORM_POSIX_APPLICATION_SHELL_POSIX_H_

#include "platform/host_services.h"

namespace quorvel {

// Does nothing: a POSIX desktop has neither a launch services database nor activation policies.
class PosixApplicationShell final : public ApplicationShell {
 public:
  void registerMainBundle() override;
  void setAccessoryActivationPolicy() override;
};

}  // namespace quorvel

#endif  // QUORVEL_PLATFORM_POSIX_APPLICATION_SHELL_POSIX_H_
