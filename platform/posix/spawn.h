// Child processes on POSIX: the one place that starts them (posix_spawn) and the one place that
// waits for their end (waitpid, and waitid for a wait with a time limit).
#ifndef QUORVEL_PLATFORM_POSIX_SPAWN_H_
#define QUORVEL_PLATFORM_POSIX_SPAWN_H_

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "platform/host_services.h"

namespace quorvel {

struct SpawnOptions {
  bool searchPath = false;       // find a bare `program` name on PATH
  bool newSession = false;       // start the child in a session of its own
  bool newProcessGroup = false;  // start the child as the leader of a process group of its own
  bool nullStreams = false;      // standard input, output and error on /dev/null
  // When 0 or more (and not `nullStreams`): the child's standard output and error both go to
  // this descriptor, which the caller keeps open until the child has started.
  int outputDescriptor = -1;
  // Variables set in the child's environment (name, value), over what it inherits.
  std::vector<std::pair<std::string, std::string>> environment = {};
};

// Starts `program` (never through a shell) with argv[0] = `program`, then `arguments`. The child
// inherits the environment (with `options.environment` set over it), working folder, signal mask
// and dispositions, and, unless the options say otherwise, the standard streams. Returns its
// process id for the caller to wait for; an error ("cannot run /x: No such file or directory") when
// it could not be started. Safe from any thread.
ErrorOr<pid_t> spawnProcess(const std::string& program, const std::vector<std::string>& arguments,
                            SpawnOptions options = {});

// Waits until the child `pid` (started as `program`, which errors name) has ended, trying again
// when a signal interrupts the wait, and reaps it. Its exit status (0 to 255); an error with the
// signal's number as its code when a signal ended it ("/bin/sh was ended by signal 9 (Killed)"),
// or with code 0 when it could not be awaited. Safe from any thread.
ErrorOr<int> waitForChild(pid_t pid, const std::string& program);

// How long runWithTimeLimit lets a child run, and what it keeps of its output.
struct ChildLimits {
  // The child's time limit, from its start.
  double seconds = 10.0;
  // How long a child is given to end once asked to (SIGTERM) before it is killed (SIGKILL), and
  // then to be gone before the wait gives up on it.
  double endGraceSeconds = 1.0;
  // The most output kept; what comes after it is counted and dropped.
  std::size_t maxOutputBytes = kMaxProcessOutputBytes;
};

// Starts `program` (a path, no PATH search) like spawnProcess, as the leader of a process group of
// its own and with its standard output and error on one pipe, and waits for its end while reading
// that pipe: at most `limits.seconds`. A child still running then is ended with everything in its
// process group (what it started and did not move away): SIGTERM, then SIGKILL after
// `limits.endGraceSeconds`; it is reaped, and the outcome is an error that says so (`timedOut`).
// Output that a process left running by a child that ended writes after that end is not waited
// for. Safe from any thread; no signal handler is needed.
ProcessOutcome runWithTimeLimit(const std::string& program,
                                const std::vector<std::string>& arguments,
                                const ChildLimits& limits);

}  // namespace quorvel

#endif  // QUORVEL_PLATFORM_POSIX_SPAWN_H_
