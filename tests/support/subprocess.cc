/*
 * Starts test programs with posix_spawn, giving each exactly the argv and environment it is
 * passed, standard input from /dev/null and output redirected to files. runCommand blocks until
 * the child ends and then reads its captured output back. BackgroundProcess keeps its child
 * running until the object is destroyed, then sends SIGTERM and reaps it. waitFor polls a
 * condition, and writeScript makes small shell scripts to be run this way.
 */
#include "tests/support/subprocess.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <thread>

#include "tests/support/temp_dir.h"

namespace quorvel::testing {

namespace {

// The pointers point into the strings themselves, so the strings must outlive the returned vector
// and stay unchanged; the trailing null ends the array as argv and envp require.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

CommandRun runCommand(const std::string& program, const std::vector<std::string>& arguments,
                      const std::vector<std::string>& environment, const std::string& scratchDir) {
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<std::string> env = environment;
  std::vector<char*> argvPointers = pointers(argv);
  std::vector<char*> envPointers = pointers(env);

  // The capture files are truncated at each start, so runs that share one scratchDir must not
  // overlap.
  const std::string outPath = scratchDir + "/.command-stdout";
  const std::string errPath = scratchDir + "/.command-stderr";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  // Timed from before the spawn, so seconds include start-up.
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  // posix_spawn takes program as a path and does not search PATH.
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argvPointers.data(),
                                  envPointers.data());
  posix_spawn_file_actions_destroy(&actions);
  CommandRun run;
  // A failed start leaves status -1, empty output and zero seconds.
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << program;
    return run;
  }
  int status = 0;
  // Only a wait interrupted by a signal is retried.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // A child ended by a signal gives -1.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = readFileOrDie(outPath);
  run.err = readFileOrDie(errPath);
  return run;
}

BackgroundProcess::BackgroundProcess(const std::string& program,
                                     const std::vector<std::string>& arguments,
                                     const std::vector<std::string>& environment,
                                     const std::string& logPath) {
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<std::string> env = environment;
  std::vector<char*> argvPointers = pointers(argv);
  std::vector<char*> envPointers = pointers(env);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // O_APPEND lets several processes, or later runs, add to one log without overwriting it.
  posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                   0600);
  // Must come after the open, so that descriptor 2 becomes a copy of the log file.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  const int spawned = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argvPointers.data(),
                                  envPointers.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    // With pid_ at -1, started() reports false and the destructor does nothing.
    pid_ = -1;
    ADD_FAILURE() << "cannot start " << program;
  }
}

BackgroundProcess::~BackgroundProcess() {
  if (pid_ <= 0) return;
  // The wait has no timeout, so a program that ignores SIGTERM holds up the destructor until it
  // ends; reaping it leaves no zombie behind.
  kill(pid_, SIGTERM);
  while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
}

bool waitFor(double seconds, const std::function<bool()>& predicate) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  // The predicate is tried before any sleep, so one that already holds returns at once; otherwise
  // it is polled every 20 ms until the deadline has passed.
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

void writeScript(const std::string& path, const std::string& body) {
  writeFileOrDie(path, "#!/bin/sh\n" + body + "\n");
  // A failed chmod marks the test as failed but does not stop it.
  if (chmod(path.c_str(), 0755) != 0) ADD_FAILURE() << "cannot chmod " << path;
}

}  // namespace quorvel::testing
