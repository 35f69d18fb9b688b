// Child processes on macOS: NSTask.
#ifndef QUORVEL_PLATFORM_MAC_PROCESS_RUNNER_MAC_H_
#define QUORVEL_PLATFORM_MAC_PROCESS_RUNNER_MAC_H_

#include <string>
#include <vector>

#include "platform/host_services.h"

namespace quorvel {

// Starts the program with NSTask (executableURL, arguments, launchAndReturnError:; no shell, no
// PATH search); the child inherits environment, working folder and standard input, and its
// standard output and error go to one NSPipe, read as it comes. Waits for its end through the
// task's termination handler, which runs on a queue of NSTask's own, and not with waitUntilExit,
// which would run the calling thread's run loop and so, on the main thread, the main queue's
// tasks in the middle of the caller's. A task past its time limit gets `terminate` (SIGTERM), and
// SIGKILL a second later. Output that comes after the end is not waited for. Safe from any thread.
class MacProcessRunner final : public ProcessRunner {
 public:
  // The exit status; an error ("cannot run /x: <NSTask's description>") when the program could
  // not be started, also when its path or an argument is not UTF-8, when a signal ended it, or
  // when it was still running at the time limit.
  ProcessOutcome runAndWait(const std::string& program, const std::vector<std::string>& arguments,
                            double timeLimitSeconds) override;
};

}  // namespace quorvel

#endif  // QUORVEL_PLATFORM_MAC_PROCESS_RUNNER_MAC_H_
