/*
 * Tests PosixMainQueue. Tasks run on the thread that calls run, in due order, and tasks due at the
 * same time run in posting order; this holds whether a task is posted from another task or from
 * another thread. stop leaves later tasks queued for the next run, and terminate ends the process
 * before any later task. The file also tests ProcessBackstop, which calls its end function at the
 * earliest armed deadline and runs only that deadline's last words. terminateAfter uses the
 * backstop to end a run even when nobody runs the queue. RecordedEnd replaces ending the process,
 * so a test can count the ends and see which words ran.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/main_queue_posix.h"
#include "platform/posix/process_backstop.h"

namespace quorvel {
namespace {

using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

TEST(PosixMainQueueTest, RunsTasksInDueOrderAndEqualTimesInPostingOrder) {
  PosixMainQueue queue;
  std::vector<std::string> ran;
  // The delays are far apart compared with the time it takes to post, so the due order is fixed.
  queue.postDelayed(0.6, [&] {
    ran.push_back("late");
    // This is the last task due, so stopping here lets run return only after every other task has
    // run.
    queue.stop();
  });
  queue.postDelayed(0.3, [&] { ran.push_back("middle"); });
  queue.post([&] { ran.push_back("first"); });
  // A negative delay is treated as no delay, so this task runs among the immediate ones, in
  // posting order after "first".
  queue.postDelayed(-5, [&] { ran.push_back("negative delay counts as now"); });
  queue.post([&] {
    ran.push_back("second");
    // Posted while "second" runs, this task goes behind the tasks already due but still runs
    // before "middle" at 0.3 s.
    queue.post([&] { ran.push_back("posted from a task runs after it"); });
  });
  queue.run();
  EXPECT_THAT(ran, ElementsAre("first", "negative delay counts as now", "second",
                               "posted from a task runs after it", "middle", "late"));
}

TEST(PosixMainQueueTest, ManyImmediateTasksKeepPostingOrder) {
  PosixMainQueue queue;
  std::vector<int> ran;
  std::vector<int> expected;
  // 2000 tasks posted at one moment check that ties keep posting order at scale, not just for a
  // few tasks.
  for (int i = 0; i < 2000; ++i) {
    queue.post([&ran, i] { ran.push_back(i); });
    expected.push_back(i);
  }
  queue.post([&] { queue.stop(); });
  queue.run();
  EXPECT_EQ(ran, expected);
}

TEST(PosixMainQueueTest, TasksPostedFromOtherThreadsRunOnTheRunningThreadInTheirOrder) {
  PosixMainQueue queue;
  constexpr int kThreads = 4;
  constexpr int kTasksPerThread = 200;
  const std::thread::id mainThread = std::this_thread::get_id();
  std::vector<std::vector<int>> ranPerThread(kThreads);
  int total = 0;
  bool allOnMainThread = true;
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < kTasksPerThread; ++i) {
        queue.post([&, t, i] {
          // total and allOnMainThread are plain variables; they are touched only inside tasks, and
          // all tasks run on the thread inside run.
          allOnMainThread = allOnMainThread && std::this_thread::get_id() == mainThread;
          ranPerThread[t].push_back(i);
          // The last task of all stops the queue; the poster threads may still be finishing, so
          // they are joined after run returns.
          if (++total == kThreads * kTasksPerThread) queue.stop();
        });
      }
    });
  }
  queue.run();
  for (std::thread& poster : posters) poster.join();
  EXPECT_TRUE(allOnMainThread);
  for (int t = 0; t < kThreads; ++t) {
    // Each thread's tasks keep that thread's order; no order across threads is checked.
    ASSERT_EQ(ranPerThread[t].size(), std::size_t{kTasksPerThread}) << "thread " << t;
    for (int i = 0; i < kTasksPerThread; ++i) {
      EXPECT_EQ(ranPerThread[t][i], i) << "thread " << t;
    }
  }
}

TEST(PosixMainQueueTest, StopLeavesLaterTasksQueuedForTheNextRun) {
  PosixMainQueue queue;
  std::vector<std::string> ran;
  queue.post([&] {
    ran.push_back("a");
    queue.stop();
  });
  queue.post([&] {
    ran.push_back("b");
    queue.stop();
  });
  queue.run();
  EXPECT_THAT(ran, ElementsAre("a"));
  queue.run();
  EXPECT_THAT(ran, ElementsAre("a", "b"));
}

TEST(PosixMainQueueDeathTest, TerminateEndsTheProcessBeforeAnyLaterTask) {
  // The threadsafe style re-executes the test binary for the death test, which suits a process
  // that may hold other threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child must leave with code 0 through terminate; reaching std::exit(3), or printing any
  // later line, fails the check.
  EXPECT_EXIT(
      {
        PosixMainQueue queue;
        queue.post([&] {
          std::fputs("before terminate\n", stderr);
          queue.terminate();
        });
        queue.post([] { std::fputs("after terminate\n", stderr); });
        queue.postDelayed(0.01, [] { std::fputs("delayed after terminate\n", stderr); });
        queue.run();
        std::fputs("run returned\n", stderr);
        std::exit(3);
      },
      ::testing::ExitedWithCode(0),
      AllOf(HasSubstr("before terminate"), Not(HasSubstr("after terminate")),
            Not(HasSubstr("run returned"))));
}

// The end that a backstop in a test calls instead of ending the process: it records which last
// words ran before it and lets the test wait for it.
class RecordedEnd {
 public:
  std::function<void()> end() {
    // Each call counts one end and wakes any thread blocked in waitForEnds.
    return [this] {
      std::lock_guard lock(mutex_);
      ++ends_;
      changed_.notify_all();
    };
  }
  std::function<void()> words(std::string name) {
    // name is captured by value, so the returned function keeps its own copy after the call.
    return [this, name] {
      std::lock_guard lock(mutex_);
      words_.push_back(name);
    };
  }
  // Waits (generously; it only matters when the end never comes) for `count` ends.
  bool waitForEnds(int count) {
    std::unique_lock lock(mutex_);
    // The predicate covers spurious wakeups and ends that were recorded before the wait began.
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return ends_ >= count; });
  }
  std::vector<std::string> wordsSoFar() {
    std::lock_guard lock(mutex_);
    return words_;
  }
  int endsSoFar() {
    std::lock_guard lock(mutex_);
    return ends_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int ends_ = 0;
  std::vector<std::string> words_;
};

TEST(ProcessBackstopTest, TheEarliestDeadlineEndsWithItsOwnLastWords) {
  RecordedEnd recorded;
  {
    ProcessBackstop backstop(recorded.end());
    backstop.endAfter(30, recorded.words("timeout"));
    // This earlier deadline replaces the armed one together with its last words, and it carries no
    // words of its own.
    backstop.endAfter(0.05);                           // earlier: replaces the timeout
    backstop.endAfter(20, recorded.words("ignored"));  // later than the armed one
    ASSERT_TRUE(recorded.waitForEnds(1));
  }
  // The backstop has been destroyed and the count is still 1, so neither replaced deadline ever
  // fired.
  EXPECT_EQ(recorded.endsSoFar(), 1);
  EXPECT_THAT(recorded.wordsSoFar(), ::testing::IsEmpty()) << "the earlier end writes nothing";

  RecordedEnd timedOut;
  {
    ProcessBackstop backstop(timedOut.end());
    backstop.endAfter(0.05, timedOut.words("timeout"));
    // A later deadline leaves the earlier one and its words armed.
    backstop.endAfter(30);
    ASSERT_TRUE(timedOut.waitForEnds(1));
  }
  EXPECT_THAT(timedOut.wordsSoFar(), ElementsAre("timeout"));
}

TEST(ProcessBackstopTest, TerminateAfterEndsWhileTheMainThreadIsHeld) {
  RecordedEnd recorded;
  ProcessBackstop backstop(recorded.end());
  // The queue holds the backstop, and terminateAfter arms a deadline on it.
  PosixMainQueue queue(&backstop);
  // Nobody runs the queue, as when the main thread is held up: the backstop ends the run anyway.
  queue.terminateAfter(0.05);
  EXPECT_TRUE(recorded.waitForEnds(1));
}

}  // namespace
}  // namespace quorvel
