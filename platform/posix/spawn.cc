#include "platform/posix/spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <thread>

#include "platform/posix/posix_error.h"
#include "platform/posix/process_backstop.h"

extern char** environ;

namespace quorvel {

ErrorOr<pid_t> spawnProcess(const std::string& program, const std::vector<std::string>& arguments,
                            SpawnOptions options) {
  std::vector<std::string> strings;
  strings.reserve(arguments.size() + 1);
  strings.push_back(program);
  strings.insert(strings.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  argv.reserve(strings.size() + 1);
  for (std::string& text : strings) argv.push_back(text.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.nullStreams) {
    for (int fd : {0, 1, 2}) {
      posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    }
  } else if (options.outputDescriptor >= 0) {
    for (int fd : {1, 2}) posix_spawn_file_actions_adddup2(&actions, options.outputDescriptor, fd);
  }
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  short flags = 0;
  if (options.newSession) flags |= POSIX_SPAWN_SETSID;
  if (options.newProcessGroup && !options.newSession) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&attributes, 0);
  }
  if (flags != 0) posix_spawnattr_setflags(&attributes, flags);

  // The inherited environment, with each variable of options.environment replaced or added.
  std::vector<std::string> settings;
  std::vector<char*> environment;
  char** envp = environ;
  if (!options.environment.empty()) {
    for (const auto& [name, value] : options.environment) settings.push_back(name + "=" + value);
    for (char** each = environ; each != nullptr && *each != nullptr; ++each) {
      const std::string_view setting(*each);
      const bool replaced =
          std::any_of(options.environment.begin(), options.environment.end(), [&](const auto& set) {
            return setting.size() > set.first.size() && setting.starts_with(set.first) &&
                   setting[set.first.size()] == '=';
          });
      if (!replaced) environment.push_back(*each);
    }
    for (std::string& setting : settings) environment.push_back(setting.data());
    environment.push_back(nullptr);
    envp = environment.data();
  }

  pid_t pid = 0;
  const int result =
      options.searchPath
          ? posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv.data(), envp)
          : posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (result != 0) return posixError("cannot run", program, result);
  return pid;
}

namespace {

// The outcome of a wait status: the exit status, or the signal that ended the child.
ErrorOr<int> endingOf(int status, const std::string& program) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  const int signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  const char* name = signal != 0 ? strsignal(signal) : nullptr;
  return Error{kPosixErrorDomain, signal,
               program + " was ended by signal " + std::to_string(signal) +
                   (name != nullptr ? std::string(" (") + name + ")" : std::string())};
}

Error cannotWait(const std::string& program, int error) {
  Error failed = posixError("cannot wait for", program, error);
  failed.code = 0;
  return failed;
}

}  // namespace

ErrorOr<int> waitForChild(pid_t pid, const std::string& program) {
  backstopBeforeBlocking();
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return cannotWait(program, errno);
  }
  return endingOf(status, program);
}

namespace {

using SteadyClock = std::chrono::steady_clock;

// "10 s", "0.5 s".
std::string secondsText(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%g s", seconds);
  return text;
}

SteadyClock::time_point after(SteadyClock::time_point start, double seconds) {
  return start + std::chrono::duration_cast<SteadyClock::duration>(
                     std::chrono::duration<double>(std::max(seconds, 0.0)));
}

// The pipe that a child's standard output and error go to, read without blocking; what comes past
// the limit is counted, not kept.
class OutputPipe {
 public:
  explicit OutputPipe(std::size_t maxBytes) : maxBytes_(maxBytes) {}
  ~OutputPipe() {
    closeEnd(read_);
    closeEnd(write_);
  }
  OutputPipe(const OutputPipe&) = delete;
  OutputPipe& operator=(const OutputPipe&) = delete;

  // Both ends close on exec and lie above the standard streams, so that the child's dup2 onto 1
  // and 2 always makes a copy that stays open.
  Status open(const std::string& program) {
    int ends[2];
    if (pipe(ends) != 0) return posixError("cannot run", program, errno);
    read_ = aboveStandardStreams(ends[0]);
    write_ = aboveStandardStreams(ends[1]);
    if (read_ < 0 || write_ < 0) return posixError("cannot run", program, errno);
    const int flags = fcntl(read_, F_GETFL);
    if (flags < 0 || fcntl(read_, F_SETFL, flags | O_NONBLOCK) != 0) {
      return posixError("cannot run", program, errno);
    }
    return Status::Ok();
  }

  int writeEnd() const { return write_; }
  // Once the child has started: only the child holds the write end.
  void closeWriteEnd() { closeEnd(write_); }

  // Waits at most `milliseconds` for output and reads what has come. Returns at once when the
  // pipe has ended (every writer closed it), sleeping instead.
  void readFor(int milliseconds) {
    if (read_ < 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
      return;
    }
    pollfd watched{read_, POLLIN, 0};
    if (poll(&watched, 1, milliseconds) > 0) readAvailable();
  }

  // Reads what is there now, without waiting; closes the read end at the pipe's end.
  void readAvailable() {
    char buffer[4096];
    while (read_ >= 0) {
      const ssize_t count = read(read_, buffer, sizeof buffer);
      if (count > 0) {
        keep(buffer, static_cast<std::size_t>(count));
      } else if (count < 0 && errno == EINTR) {
        continue;
      } else {
        if (count == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) closeEnd(read_);
        return;
      }
    }
  }

  std::string text() const {
    if (dropped_ == 0) return kept_;
    return kept_ + "\u2026 (" + std::to_string(dropped_) + " more bytes left out)";
  }

 private:
  static int aboveStandardStreams(int fd) {
    if (fd < 0) return fd;
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    close(fd);
    return moved;
  }
  static void closeEnd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  void keep(const char* bytes, std::size_t count) {
    const std::size_t room = maxBytes_ - std::min(maxBytes_, kept_.size());
    kept_.append(bytes, std::min(room, count));
    dropped_ += count - std::min(room, count);
  }

  const std::size_t maxBytes_;
  int read_ = -1;
  int write_ = -1;
  std::string kept_;
  std::size_t dropped_ = 0;
};

enum class Watch { kEnded, kRunning, kFailed };

// Waits until the child `pid` has ended, at most until `deadline`, reading its output meanwhile.
// The child is left unreaped (a zombie), so that its process id and group stay its own until the
// caller reaps it. kFailed (with `error` set) when it cannot be watched.
Watch awaitEnd(pid_t pid, OutputPipe& output, SteadyClock::time_point deadline, int& error) {
  constexpr auto kSlice = std::chrono::milliseconds(10);
  for (;;) {
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
      if (errno == EINTR) continue;
      error = errno;
      return Watch::kFailed;
    }
    if (info.si_pid == pid) return Watch::kEnded;
    const auto now = SteadyClock::now();
    if (now >= deadline) return Watch::kRunning;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    output.readFor(static_cast<int>(std::min(left, std::chrono::milliseconds(kSlice)).count()) + 1);
  }
}

}  // namespace

ProcessOutcome runWithTimeLimit(const std::string& program,
                                const std::vector<std::string>& arguments,
                                const ChildLimits& limits) {
  backstopBeforeBlocking();
  ProcessOutcome outcome;
  OutputPipe output(limits.maxOutputBytes);
  if (Status opened = output.open(program); !opened) {
    outcome.status = opened.error();
    return outcome;
  }
  const SteadyClock::time_point start = SteadyClock::now();
  ErrorOr<pid_t> started =
      spawnProcess(program, arguments,
                   SpawnOptions{.newProcessGroup = true, .outputDescriptor = output.writeEnd()});
  output.closeWriteEnd();
  if (!started) {
    outcome.status = started.error();
    return outcome;
  }
  const pid_t pid = started.value();

  int error = 0;
  Watch watch = awaitEnd(pid, output, after(start, limits.seconds), error);
  if (watch == Watch::kRunning) {
    outcome.timedOut = true;
    // The child leads its group; what it started is in the group unless it moved away.
    kill(-pid, SIGTERM);
    watch = awaitEnd(pid, output, after(SteadyClock::now(), limits.endGraceSeconds), error);
    bool killed = false;
    if (watch == Watch::kRunning) {
      kill(-pid, SIGKILL);
      killed = true;
      watch = awaitEnd(pid, output, after(SteadyClock::now(), limits.endGraceSeconds), error);
    }
    if (watch == Watch::kEnded) {
      // The group's leader is unreaped, so the group is still this child's: what it left running
      // goes with it.
      kill(-pid, SIGKILL);
    }
    std::string why = program + " did not end within " + secondsText(limits.seconds);
    if (watch == Watch::kEnded) {
      why += killed ? " and was killed" : " and was ended";
    } else {
      why += " and could not be ended";
    }
    outcome.status = Error{kPosixErrorDomain, ETIMEDOUT, std::move(why)};
    if (watch != Watch::kEnded) {
      outcome.output = output.text();
      return outcome;  // left for the system to reap once this process ends
    }
    (void)waitForChild(pid, program);
    output.readAvailable();
    outcome.output = output.text();
    return outcome;
  }
  if (watch == Watch::kFailed) {
    outcome.status = cannotWait(program, error);
    outcome.output = output.text();
    return outcome;
  }
  outcome.status = waitForChild(pid, program);
  // What the child wrote before its end is in the pipe; a process it left running may hold the
  // pipe open, so nothing more is waited for.
  output.readAvailable();
  outcome.output = output.text();
  return outcome;
}

}  // namespace quorvel
