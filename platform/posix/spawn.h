// Child processes on POSIX: the one place that starts them (posix_spawn) and the one place that
// waits for their end (waitpid).
#ifndef QUORVEL_PLATFORM_POSIX_SPAWN_H_
#define QUORVEL_PLATFORM_POSIX_SPAWN_H_

#include <sys/types.h>

#include <string>
#include <vector>

#include "base/error.h"

namespace quorvel {

struct SpawnOptions {
  bool searchPath = false;   // find a bare `program` name on PATH
  bool newSession = false;   // start the child in a session of its own
  bool nullStreams = false;  // standard input, output and error on /dev/null
};

// Starts `program` (never through a shell) with argv[0] = `program`, then `arguments`. The child
// inherits the environment, working folder, signal mask and dispositions, and, unless
// `nullStreams`, the standard streams. Returns its process id for the caller to wait for; an
// error ("cannot run /x: No such file or directory") when it could not be started. Safe from any
// thread.
ErrorOr<pid_t> spawnProcess(const std::string& program, const std::vector<std::string>& arguments,
                            SpawnOptions options = {});

// Waits until the child `pid` (started as `program`, which errors name) has ended, trying again
// when a signal interrupts the wait, and reaps it. Its exit status (0 to 255); an error with the
// signal's number as its code when a signal ended it ("/bin/sh was ended by signal 9 (Killed)"),
// or with code 0 when it could not be awaited. Safe from any thread.
ErrorOr<int> waitForChild(pid_t pid, const std::string& program);

}  // namespace quorvel

#endif  // QUORVEL_PLATFORM_POSIX_SPAWN_H_
