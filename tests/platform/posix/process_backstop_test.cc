#include "platform/posix/process_backstop.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app/agent_process.h"
#include "platform/posix/main_queue_posix.h"
#include "tests/support/fakes.h"

namespace quorvel {
namespace {

using ::testing::ElementsAre;

// The end that a backstop in a test calls instead of ending the process: it records which last
// words ran before it and lets the test wait for it.
class RecordedEnd {
 public:
  std::function<void()> end() {
    return [this] {
      std::lock_guard lock(mutex_);
      ++ends_;
      changed_.notify_all();
    };
  }
  std::function<void()> words(std::string name) {
    return [this, name] {
      std::lock_guard lock(mutex_);
      words_.push_back(name);
    };
  }
  // Waits (generously; it only matters when the end never comes) for `count` ends.
  bool waitForEnds(int count) {
    std::unique_lock lock(mutex_);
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
    backstop.endAfter(0.05);                           // earlier: replaces the timeout
    backstop.endAfter(20, recorded.words("ignored"));  // later than the armed one
    ASSERT_TRUE(recorded.waitForEnds(1));
  }
  EXPECT_EQ(recorded.endsSoFar(), 1);
  EXPECT_THAT(recorded.wordsSoFar(), ::testing::IsEmpty()) << "the earlier end writes nothing";

  RecordedEnd timedOut;
  {
    ProcessBackstop backstop(timedOut.end());
    backstop.endAfter(0.05, timedOut.words("timeout"));
    backstop.endAfter(30);
    ASSERT_TRUE(timedOut.waitForEnds(1));
  }
  EXPECT_THAT(timedOut.wordsSoFar(), ElementsAre("timeout"));
}

TEST(ProcessBackstopTest, TerminateAfterEndsWhileTheMainThreadIsHeld) {
  RecordedEnd recorded;
  ProcessBackstop backstop(recorded.end());
  PosixMainQueue platformQueue;
  testing::RecordingLogger logger;
  RunMainQueue queue(platformQueue, backstop, logger);
  // Nobody runs the queue, as when the main thread is held up: the backstop ends the run anyway,
  // with the log flushed first.
  queue.terminateAfter(0.05);
  EXPECT_TRUE(recorded.waitForEnds(1));
  EXPECT_EQ(logger.flushes(), 1);
}

}  // namespace
}  // namespace quorvel
