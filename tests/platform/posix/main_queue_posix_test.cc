/*
 * Checks that run() on PosixMainQueue runs posted tasks on the calling thread in order of due
 * time, with ties in posting order, until a task calls stop(). Tasks still queued after a stop
 * wait for the next run(). Tasks posted from other threads keep each thread's own order.
 * terminate() ends the process with exit code 0 before any later task runs.
 */
#include "platform/posix/main_queue_posix.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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
    // The latest-due task stops the run, so run() returns only after all six tasks have run.
    queue.stop();
  });
  queue.postDelayed(0.3, [&] { ran.push_back("middle"); });
  queue.post([&] { ran.push_back("first"); });
  // A negative delay is due at once, so it ranks among the immediate tasks by posting order: after
  // "first" and before "second".
  queue.postDelayed(-5, [&] { ran.push_back("negative delay counts as now"); });
  queue.post([&] {
    ran.push_back("second");
    // Posted while "second" runs, this task is due at once but queued behind it, so it still runs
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
  for (int i = 0; i < 2000; ++i) {
    // i is captured by value, so task i records its own index. The result must be exactly 0..1999.
    queue.post([&ran, i] { ran.push_back(i); });
    expected.push_back(i);
  }
  // The stop task is posted last, so all 2000 tasks run before it.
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
  // Written only inside tasks, so it needs no lock as long as every task runs on the thread that
  // called run(), which the flag itself checks.
  bool allOnMainThread = true;
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < kTasksPerThread; ++i) {
        queue.post([&, t, i] {
          allOnMainThread = allOnMainThread && std::this_thread::get_id() == mainThread;
          ranPerThread[t].push_back(i);
          // The 4 × 200 = 800th task stops the run. A count decides this because posts from the
          // threads interleave unpredictably.
          if (++total == kThreads * kTasksPerThread) queue.stop();
        });
      }
    });
  }
  queue.run();
  // All posters have finished posting by now, since all 800 of their tasks have run.
  for (std::thread& poster : posters) poster.join();
  EXPECT_TRUE(allOnMainThread);
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(ranPerThread[t].size(), std::size_t{kTasksPerThread}) << "thread " << t;
    for (int i = 0; i < kTasksPerThread; ++i) {
      // Only the order within each thread is checked; the interleaving between threads is free.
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
  // The first stop ends this run, and "b" stays queued.
  EXPECT_THAT(ran, ElementsAre("a"));
  // The second run picks up the leftover "b", whose own stop ends it.
  queue.run();
  EXPECT_THAT(ran, ElementsAre("a", "b"));
}

TEST(PosixMainQueueDeathTest, TerminateEndsTheProcessBeforeAnyLaterTask) {
  // The "threadsafe" style re-executes the test binary for the child instead of only forking.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // If run() returned, the child would print "run returned" and exit with 3, failing both
  // matchers.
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

}  // namespace
}  // namespace quorvel
