// Running the built programs from end-to-end tests.
#ifndef QUORVEL_TESTS_SUPPORT_SUBPROCESS_H_
#define QUORVEL_TESTS_SUPPORT_SUBPROCESS_H_

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace quorvel::testing {

struct CommandRun {
  int status = -1;  // exit status, or -1 when the process did not exit normally
  std::string out;
  std::string err;
  double seconds = 0;  // wall time from start to end
};

// Runs `program` with `arguments` (argv[0] is the program) and exactly `environment`, standard
// input from /dev/null, and waits for it. Output is captured through files in `scratchDir`.
CommandRun runCommand(const std::string& program, const std::vector<std::string>& arguments,
                      const std::vector<std::string>& environment, const std::string& scratchDir);

// A program running in the background for the length of a test: started like runCommand (exactly
// `environment`, standard input from /dev/null), its standard output and error appended to
// `logPath`. The destructor ends it with SIGTERM and waits for it.
class BackgroundProcess {
 public:
  BackgroundProcess(const std::string& program, const std::vector<std::string>& arguments,
                    const std::vector<std::string>& environment, const std::string& logPath);
  ~BackgroundProcess();
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;

  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

// Waits until `predicate` holds or `seconds` pass; returns whether it held.
bool waitFor(double seconds, const std::function<bool()>& predicate);

// Makes `path` an executable shell script with `body` after the "#!/bin/sh" line.
void writeScript(const std::string& path, const std::string& body);

}  // namespace quorvel::testing

#endif  // QUORVEL_TESTS_SUPPORT_SUBPROCESS_H_
