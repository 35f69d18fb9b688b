// The application shell on macOS: Launch Services registration and the activation policy.
#ifndef QUORVEL_PLATFORM_MAC_APPLICATION_SHELL_MAC_H_
#define QUORVEL_PLATFORM_MAC_APPLICATION_SHELL_MAC_H_

#include "platform/host_services.h"

namespace quorvel {

class MacApplicationShell final : public ApplicationShell {
 public:
  // LSRegisterURL with the main bundle's URL, without forcing an update; the status is ignored.
  void registerMainBundle() override;
  // The shared application's activation policy becomes accessory: no Dock icon, no menu bar. A
  // refusal is ignored. REQUIRES: main thread.
  void setAccessoryActivationPolicy() override;
};

}  // namespace quorvel

#endif  // QUORVEL_PLATFORM_MAC_APPLICATION_SHELL_MAC_H_
