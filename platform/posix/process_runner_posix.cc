/*
 * Forwards each run to runWithTimeLimit with the caller's time limit, the grace period fixed at
 * construction and the output cap kMaxProcessOutputBytes.
 */
#include "platform/posix/process_runner_posix.h"

#include <string>

#include "platform/posix/spawn.h"

namespace quorvel {

ProcessOutcome PosixProcessRunner::runAndWait(const std::string& program,
                                              const std::vector<std::string>& arguments,
                                              double timeLimitSeconds) {
  return runWithTimeLimit(program, arguments,
                          ChildLimits{.seconds = timeLimitSeconds,
                                      .endGraceSeconds = endGraceSeconds_,
                                      .maxOutputBytes = kMaxProcessOutputBytes});
}

}  // namespace quorvel
