// The application shell on macOS, which only the macOS composition root uses: Launch Services
// registration and the activation policy.
#ifndef QUORVEL_PLATFORM_MAC_APPLICATION_SHELL_MAC_H_
#define QUORVEL_PLATFORM_MAC_APPLICATION_SHELL_MAC_H_

namespace quorvel {

// LSRegisterURL with the main bundle's URL, without forcing an update; the status is ignored.
void registerMainBundle();
// The shared application's activation policy becomes accessory: no Dock icon, no menu bar. A
// refusal is ignored. REQUIRES: main thread.
void setAccessoryActivationPolicy();

}  // namespace quorvel

#endif  // QUORVEL_PLATFORM_MAC_APPLICATION_SHELL_MAC_H_
