#include "platform/posix/process_backstop.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/agent_process.h"
#include "platform/posix/file_system_posix.h"
#include "platform/posix/main_queue_posix.h"
#include "platform/posix/spawn.h"
#include "tests/support/fakes.h"
#include "tests/support/temp_dir.h"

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

// A backstop that watches from the first wait ends nothing while the process waits for nothing
// outside its main queue, and watches from the first thing that may hold the main thread up; a
// deadline already past then ends it at once, with its last words.
TEST(ProcessBackstopTest, WhenBlockingItWatchesFromTheFirstWaitOnly) {
  testing::TempDir dir;
  PosixFileSystem files;
  const std::string heldPath = dir.file("held.lock");
  const int holder = open(heldPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX), 0);
  std::future<void> heldWait;  // the wait for the held lock, which ends when it is released

  struct Case {
    const char* name;
    std::function<void()> wait;
    bool watches;
  } cases[] = {
      {"a free lock", [&] { ASSERT_TRUE(files.lockFile(dir.file("free.lock"), true)); }, false},
      {"a lock held elsewhere",
       [&] {
         // Waits until the lock is released below, once the backstop has ended the "run".
         heldWait = std::async(std::launch::async,
                               [&files, heldPath] { (void)files.lockFile(heldPath, true); });
       },
       true},
      {"a child process",
       [] {
         ErrorOr<pid_t> child = spawnProcess("/bin/sh", {"-c", "exit 0"});
         ASSERT_TRUE(child);
         ASSERT_TRUE(waitForChild(child.value(), "/bin/sh"));
       },
       true},
      // Not held: its own timers end the run.
      {"a main queue waiting for a task due later",
       [] {
         PosixMainQueue queue;
         queue.postDelayed(0.01, [&queue] { queue.stop(); });
         queue.run();
       },
       false},
  };
  for (const Case& c : cases) {
    RecordedEnd recorded;
    ProcessBackstop backstop(recorded.end(), ProcessBackstop::Start::kWhenBlocking);
    setProcessBackstop(&backstop);
    backstop.endAfter(0.001, recorded.words("timeout"));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(recorded.endsSoFar(), 0) << c.name << ": ended before any wait";
    c.wait();
    if (c.watches) {
      EXPECT_TRUE(recorded.waitForEnds(1)) << c.name;
      EXPECT_THAT(recorded.wordsSoFar(), ElementsAre("timeout")) << c.name;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      EXPECT_EQ(recorded.endsSoFar(), 0) << c.name << ": ended without a wait";
    }
    setProcessBackstop(nullptr);
  }
  flock(holder, LOCK_UN);
  close(holder);
  heldWait.get();
}

}  // namespace
}  // namespace quorvel
