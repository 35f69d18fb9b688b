#include "platform/mac/main_queue_mac.h"

#import <Foundation/Foundation.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "tests/platform/mac/run_loop.h"

namespace quorvel {
namespace {

using ::testing::ElementsAre;

// Tasks run on the main thread one at a time in the order they fall due, equal due times in the
// order they were posted, also those posted from another thread; a task posted by a task runs
// after it.
TEST(MacMainQueueTest, TasksRunOnTheMainThreadInTheOrderTheyFallDue) {
  MacMainQueue queue;
  std::vector<std::string> order;  // main thread only
  bool offMain = false;
  auto task = [&](std::string name) {
    return [&, name] {
      if (![NSThread isMainThread]) offMain = true;
      order.push_back(name);
    };
  };
  // Far enough apart that a slow start of the run loop changes no order.
  queue.postDelayed(2.0, task("2.0"));
  queue.postDelayed(1.0, task("1.0"));
  queue.postDelayed(1.5, task("1.5"));
  queue.postDelayed(1.2, task("1.2 first"));
  queue.postDelayed(1.2, task("1.2 second"));
  queue.post(task("now"));
  queue.post([&] {
    order.push_back("now, then");
    queue.post(task("posted by a task"));
  });
  std::thread other([&] { queue.postDelayed(0.5, task("0.5 from another thread")); });
  other.join();

  ASSERT_TRUE(testing::runMainLoopUntil([&] { return order.size() == 9; }, 10.0));
  EXPECT_THAT(order, ElementsAre("now", "now, then", "posted by a task", "0.5 from another thread",
                                 "1.0", "1.2 first", "1.2 second", "1.5", "2.0"));
  EXPECT_FALSE(offMain);
}

// terminate() runs the work that must reach the system before the end, then ends the process
// with status 0 (no application runs here, so through its own _exit).
TEST(MacMainQueueDeathTest, TerminateRunsTheLastWorkThenEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // no fork without exec in a Cocoa process
  EXPECT_EXIT(
      {
        MacMainQueue queue([] { std::fputs("the last work ran\n", stderr); });
        queue.terminate();
      },
      ::testing::ExitedWithCode(0), "the last work ran");
}

}  // namespace
}  // namespace quorvel
