#include "platform/mac/process_runner_mac.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/mac/main_queue_mac.h"
#include "tests/platform/mac/run_loop.h"

namespace quorvel {
namespace {

using ::testing::HasSubstr;

// On the main thread, a child is awaited without running the main run loop: a task of the main
// queue waits for the caller instead of running in the middle of it.
TEST(MacProcessRunnerTest, TheMainThreadAwaitsAChildWithoutRunningTheMainQueue) {
  MacMainQueue queue;
  bool ran = false;
  queue.post([&] { ran = true; });
  MacProcessRunner runner;
  const ProcessOutcome ended = runner.runAndWait("/bin/sh", {"-c", "sleep 0.2; exit 3"}, 30.0);
  ASSERT_TRUE(ended.status.ok()) << ended.status.error().description;
  EXPECT_EQ(ended.status.value(), 3);
  EXPECT_FALSE(ran) << "the main queue's task ran inside the wait";
  EXPECT_TRUE(testing::runMainLoopUntil([&] { return ran; }, 10.0));
}

// A child started from another thread is awaited while the main thread is busy and runs no run
// loop (its end comes through NSTask's own queue).
TEST(MacProcessRunnerTest, AChildIsAwaitedWhileTheMainThreadIsBusy) {
  MacProcessRunner runner;
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<ErrorOr<int>> ended;
  std::thread other([&] {
    ErrorOr<int> result = runner.runAndWait("/bin/sh", {"-c", "sleep 0.2; exit 7"}, 30.0).status;
    std::lock_guard lock(mutex);
    ended = std::move(result);
    changed.notify_all();
  });
  {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, std::chrono::seconds(30), [&] { return ended.has_value(); });
  }
  other.join();
  ASSERT_TRUE(ended.has_value());
  ASSERT_TRUE(ended->ok()) << ended->error().description;
  EXPECT_EQ(ended->value(), 7);
}

// A program that cannot start and a child ended by a signal are errors that say so; arguments
// reach the child unchanged, spaces and non-ASCII letters included.
TEST(MacProcessRunnerTest, FailuresAreErrorsAndArgumentsArriveUnchanged) {
  MacProcessRunner runner;
  const ProcessOutcome missing = runner.runAndWait("/nonexistent/launchctl", {"bootout"}, 30.0);
  ASSERT_FALSE(missing.status.ok());
  EXPECT_THAT(missing.status.error().description, HasSubstr("cannot run /nonexistent/launchctl"));

  const ProcessOutcome signalled = runner.runAndWait("/bin/sh", {"-c", "kill -TERM $$"}, 30.0);
  ASSERT_FALSE(signalled.status.ok());
  EXPECT_THAT(signalled.status.error().description, HasSubstr("signal 15"));

  const ProcessOutcome compared = runner.runAndWait(
      "/bin/sh", {"-c", "test \"$1\" = 'gui/501 zoë'", "sh", "gui/501 zoë"}, 30.0);
  ASSERT_TRUE(compared.status.ok()) << compared.status.error().description;
  EXPECT_EQ(compared.status.value(), 0);
}

// A child past its time limit is ended and the outcome says so; what it printed on either stream
// is captured, never passed to the caller's own streams.
TEST(MacProcessRunnerTest, AChildPastItsLimitIsEndedAndItsOutputCaptured) {
  MacProcessRunner runner;
  const ProcessOutcome hung =
      runner.runAndWait("/bin/sh", {"-c", "echo started; trap '' TERM; sleep 60"}, 0.3);
  EXPECT_TRUE(hung.timedOut);
  ASSERT_FALSE(hung.status.ok());
  EXPECT_THAT(hung.status.error().description, HasSubstr("did not end within"));

  const ProcessOutcome printed =
      runner.runAndWait("/bin/sh", {"-c", "echo out; echo err >&2; exit 1"}, 30.0);
  EXPECT_FALSE(printed.timedOut);
  ASSERT_TRUE(printed.status.ok());
  EXPECT_EQ(printed.status.value(), 1);
  EXPECT_THAT(printed.output, HasSubstr("out"));
  EXPECT_THAT(printed.output, HasSubstr("err"));
}

}  // namespace
}  // namespace quorvel
