#include "platform/posix/spawn.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"

namespace quorvel {
namespace {

using ::quorvel::testing::readFileOrDie;
using ::quorvel::testing::TempDir;
using ::testing::HasSubstr;

TEST(SpawnTest, WaitGivesTheExitStatusOrNamesTheSignal) {
  struct Case {
    const char* script;
    int status;       // when it exits
    int signal;       // when a signal ends it (the error's code)
    const char* why;  // part of the error's description
  } cases[] = {
      {"exit 0", 0, 0, nullptr},
      {"exit 7", 7, 0, nullptr},
      {"exit 255", 255, 0, nullptr},
      {"kill -KILL $$", 0, 9, "/bin/sh was ended by signal 9 (Killed)"},
      {"kill -TERM $$", 0, 15, "/bin/sh was ended by signal 15"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    ErrorOr<pid_t> started = spawnProcess("/bin/sh", {"-c", cases[i].script});
    ASSERT_TRUE(started) << "case " << i;
    ErrorOr<int> ended = waitForChild(started.value(), "/bin/sh");
    if (cases[i].why == nullptr) {
      ASSERT_TRUE(ended) << "case " << i << ": " << ended.error().description;
      EXPECT_EQ(ended.value(), cases[i].status) << "case " << i;
    } else {
      ASSERT_FALSE(ended) << "case " << i;
      EXPECT_EQ(ended.error().code, cases[i].signal) << "case " << i;
      EXPECT_THAT(ended.error().description, HasSubstr(cases[i].why)) << "case " << i;
    }
    // Reaped: a second wait finds no such child, and says it could not wait (code 0).
    ErrorOr<int> again = waitForChild(started.value(), "/bin/sh");
    ASSERT_FALSE(again) << "case " << i;
    EXPECT_EQ(again.error().code, 0) << "case " << i;
    EXPECT_THAT(again.error().description, HasSubstr("cannot wait for /bin/sh")) << "case " << i;
  }
}

void ignoreSignal(int) {}

// A signal handled by the waiting thread interrupts waitpid (EINTR); the wait goes on until the
// child has really ended.
TEST(SpawnTest, WaitGoesOnAfterAnInterruption) {
  struct sigaction action {};
  struct sigaction previous {};
  action.sa_handler = ignoreSignal;  // no SA_RESTART: the interrupted call returns EINTR
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

  ErrorOr<pid_t> started = spawnProcess("/bin/sh", {"-c", "sleep 0.5; exit 4"});
  ASSERT_TRUE(started);
  const pthread_t waiter = pthread_self();
  std::atomic<bool> done = false;
  std::thread interrupter([&] {
    for (int i = 0; i < 20 && !done; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (!done) pthread_kill(waiter, SIGUSR1);
    }
  });
  ErrorOr<int> ended = waitForChild(started.value(), "/bin/sh");
  done = true;
  interrupter.join();
  sigaction(SIGUSR1, &previous, nullptr);
  ASSERT_TRUE(ended) << ended.error().description;
  EXPECT_EQ(ended.value(), 4);
}

TEST(SpawnTest, OptionsChooseTheSearchTheSessionAndTheStreams) {
  TempDir dir;
  const std::string record = dir.file("record");
  // The child records its session id beside its own process id, and where its output goes.
  const std::string script =
      "read -r _ _ _ _ _ session _ < /proc/$$/stat; out=$(readlink /proc/$$/fd/1); echo $$ "
      "$session \"$out\" > '" +
      record + "'";
  if (access("/proc/self/stat", R_OK) != 0) GTEST_SKIP() << "needs /proc";

  ErrorOr<pid_t> started =
      spawnProcess("sh", {"-c", script},
                   SpawnOptions{.searchPath = true, .newSession = true, .nullStreams = true});
  ASSERT_TRUE(started) << started.error().description;
  ASSERT_TRUE(waitForChild(started.value(), "sh"));
  std::istringstream lines(readFileOrDie(record));
  pid_t pid = 0;
  pid_t session = 0;
  std::string output;
  lines >> pid >> session >> output;
  EXPECT_EQ(pid, started.value());
  EXPECT_EQ(session, started.value()) << "the child leads a session of its own";
  EXPECT_EQ(output, "/dev/null");

  // Without the options: no search, the caller's session.
  ErrorOr<pid_t> bare = spawnProcess("sh", {"-c", "exit 0"});
  ASSERT_FALSE(bare);
  EXPECT_THAT(bare.error().description, HasSubstr("cannot run sh"));
  started = spawnProcess("/bin/sh", {"-c", script});
  ASSERT_TRUE(started);
  ASSERT_TRUE(waitForChild(started.value(), "/bin/sh"));
  std::istringstream again(readFileOrDie(record));
  again >> pid >> session;
  EXPECT_EQ(session, getsid(0));
}

// Whether process `pid` still runs (a zombie that waits to be reaped counts as gone).
bool running(pid_t pid) {
  if (kill(pid, 0) != 0) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string field;
  for (int i = 0; i < 3 && stat >> field; ++i) {
  }
  return field != "Z" && field != "X";
}

// Waits up to 5 s for `pid` to be gone.
bool goneSoon(pid_t pid) {
  for (int i = 0; i < 500 && running(pid); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return !running(pid);
}

pid_t pidIn(const std::string& path) {
  for (int i = 0; i < 500; ++i) {
    std::ifstream in(path);
    pid_t pid = 0;
    if (in >> pid && pid > 0) return pid;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 0;
}

// A child past its time limit is ended with what it started: asked first (SIGTERM), killed when
// it does not listen, reaped, and the call returns soon after the limit, saying so.
TEST(SpawnTest, AChildPastItsTimeLimitIsEndedWithItsProcessGroup) {
  if (access("/proc/self/stat", R_OK) != 0) GTEST_SKIP() << "needs /proc";
  struct Case {
    const char* name;
    const char* script;  // records the pid of what it started in $1
    const char* ending;
  } cases[] = {
      {"listens to SIGTERM", "sleep 300 & echo $! > \"$1\"; echo started; wait", "and was ended"},
      // The child ends at SIGTERM; what it started outlives it unless the group is killed after.
      {"listens to SIGTERM, what it started does not",
       "(trap '' TERM; exec sleep 300) & echo $! > \"$1\"; echo started; wait", "and was ended"},
      {"ignores SIGTERM",
       "trap '' TERM; sleep 300 & echo $! > \"$1\"; echo started; while :; do wait; done",
       "and was killed"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(std::string("case ") + std::to_string(i) + ": " + cases[i].name);
    TempDir dir;
    const std::string record = dir.file("pid");
    const auto start = std::chrono::steady_clock::now();
    ProcessOutcome outcome = runWithTimeLimit(
        "/bin/sh", {"-c", cases[i].script, "sh", record},
        ChildLimits{.seconds = 0.3, .endGraceSeconds = 0.3, .maxOutputBytes = 100});
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_TRUE(outcome.timedOut);
    ASSERT_FALSE(outcome.status);
    EXPECT_EQ(outcome.status.error().code, ETIMEDOUT);
    EXPECT_EQ(outcome.status.error().description,
              std::string("/bin/sh did not end within 0.3 s ") + cases[i].ending);
    EXPECT_EQ(outcome.output, "started\n");
    // Only a bound against a hang: 0.3 s, a grace or two of 0.3 s, and the machine's load.
    EXPECT_LT(took, 30.0);
    const pid_t grandchild = pidIn(record);
    ASSERT_GT(grandchild, 0);
    EXPECT_TRUE(goneSoon(grandchild)) << "what the child started was left running";
  }
}

// Standard output and error go to one pipe, in the order written, up to the limit; a child that
// leaves a process behind holding the pipe open is not waited for beyond its own end.
TEST(SpawnTest, OutputIsCapturedBoundedAndNotWaitedForPastTheChildsEnd) {
  TempDir dir;
  ProcessOutcome outcome = runWithTimeLimit(
      "/bin/sh", {"-c", "echo one; echo two >&2; echo three; exit 3"}, ChildLimits{.seconds = 60});
  ASSERT_TRUE(outcome.status) << outcome.status.error().description;
  EXPECT_EQ(outcome.status.value(), 3);
  EXPECT_FALSE(outcome.timedOut);
  EXPECT_EQ(outcome.output, "one\ntwo\nthree\n");

  outcome = runWithTimeLimit("/bin/sh", {"-c", "printf '%0500d' 0"},
                             ChildLimits{.seconds = 60, .maxOutputBytes = 10});
  EXPECT_EQ(outcome.output, "0000000000\u2026 (490 more bytes left out)");

  const std::string record = dir.file("pid");
  const auto start = std::chrono::steady_clock::now();
  outcome =
      runWithTimeLimit("/bin/sh", {"-c", "sleep 300 & echo $! > \"$1\"; echo done", "sh", record},
                       ChildLimits{.seconds = 60});
  const double took =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_TRUE(outcome.status);
  EXPECT_EQ(outcome.status.value(), 0);
  EXPECT_EQ(outcome.output, "done\n");
  EXPECT_LT(took, 30.0) << "waited for the process left behind";
  const pid_t left = pidIn(record);
  ASSERT_GT(left, 0);
  kill(left, SIGKILL);
}

// The caller's own standard streams never see the child's output, also when they are closed
// (the pipe's ends never land on descriptors 0 to 2).
TEST(SpawnTest, ChildOutputNeverReachesTheCallersStreams) {
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  ProcessOutcome outcome =
      runWithTimeLimit("/bin/sh", {"-c", "echo out; echo err >&2"}, ChildLimits{.seconds = 60});
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(outcome.output, "out\nerr\n");
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "");
}

}  // namespace
}  // namespace quorvel
