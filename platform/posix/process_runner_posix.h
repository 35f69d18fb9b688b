// Child processes on POSIX.
#ifndef QUORVEL_PLATFORM_POSIX_PROCESS_RUNNER_POSIX_H_
#define QUORVEL_PLATFORM_POSIX_PROCESS_RUNNER_POSIX_H_

#include <string>
#include <vector>

#include "platform/host_services.h"

namespace quorvel {

// Starts programs with posix_spawn (no shell, no PATH search) through runWithTimeLimit: argv[0]
// is `program` itself, then `arguments`; environment, working folder, standard input, signal mask
// and signal dispositions are inherited; the child leads a process group of its own, and its
// standard output and error go to a pipe that is read while it runs. A child past its time limit
// is ended with its process group: SIGTERM, then SIGKILL `endGraceSeconds` later. Safe from any
// thread.
class PosixProcessRunner final : public ProcessRunner {
 public:
  explicit PosixProcessRunner(double endGraceSeconds = 1.0) : endGraceSeconds_(endGraceSeconds) {}

  // The exit status; an error ("cannot run /x: No such file or directory") when the program could
  // not be started or its end could not be awaited, ("/x was ended by signal 9 (Killed)") when a
  // signal ended it, and ("/x did not end within 10 s and was ended") past the time limit.
  ProcessOutcome runAndWait(const std::string& program, const std::vector<std::string>& arguments,
                            double timeLimitSeconds) override;

 private:
  const double endGraceSeconds_;
};

}  // namespace quorvel

#endif  // QUORVEL_PLATFORM_POSIX_PROCESS_RUNNER_POSIX_H_
