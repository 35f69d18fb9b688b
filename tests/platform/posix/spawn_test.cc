#include "platform/posix/spawn.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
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

}  // namespace
}  // namespace quorvel
