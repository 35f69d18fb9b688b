// Child processes on POSIX.
#ifndef QUORVEL_PLATFORM_POSIX_PROCESS_RUNNER_POSIX_H_
#define QUORVEL_PLATFORM_POSIX_PROCESS_RUNNER_POSIX_H_

#include <cstdint>
#include <string>
#include <vector>

#include "platform/host_services.h"

namespace quorvel {

// Starts programs with posix_spawn (no shell, no PATH search): argv[0] is `program` itself,
// then `arguments`; environment, working folder, standard streams, signal mask and signal
// dispositions are inherited. Waits with waitpid for that one child. Safe from any thread.
class PosixProcessRunner final : public ProcessRunner {
 public:
  // The exit status; an error ("cannot run /x: No such file or directory") when the program could
  // not be started or its end could not be awaited, and ("/x was ended by signal 9 (Killed)") when
  // a signal ended it.
  ErrorOr<int> runAndWait(const std::string& program,
                          const std::vector<std::string>& arguments) override;
  // getuid().
  std::uint32_t realUserId() override;
};

}  // namespace quorvel

#endif  // QUORVEL_PLATFORM_POSIX_PROCESS_RUNNER_POSIX_H_
