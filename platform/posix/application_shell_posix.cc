#include "platform/posix/application_shell_posix.h"

namespace quorvel {

// No launch services database to register with here.
void PosixApplicationShell::registerMainBundle() {}

// A process without windows has no Dock icon or menu bar to hide here.
void PosixApplicationShell::setAccessoryActivationPolicy() {}

}  // namespace quorvel
