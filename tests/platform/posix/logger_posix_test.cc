#include "platform/posix/logger_posix.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quorvel {
namespace {

TEST(PosixLoggerTest, OptionsFromTheEnvironment) {
  struct Case {
    const char* value;
    bool standardError;
    bool debug;
  };
  const Case cases[] = {
      {nullptr, false, false},  {"", false, false},           {"stderr", true, false},
      {"debug", true, true},    {"stderr,debug", true, true}, {"syslog", false, false},
      {"STDERR", false, false}, {"stderr,", true, false},
  };
  for (const Case& c : cases) {
    PosixLogger::Options options = PosixLogger::optionsFromEnvironment(c.value);
    EXPECT_EQ(options.standardError, c.standardError) << (c.value ? c.value : "null");
    EXPECT_EQ(options.debug, c.debug) << (c.value ? c.value : "null");
  }
}

// Collects what the writer thread hands on; can hold the writer until released.
class Sink {
 public:
  PosixLogger::Sink sink() {
    return [this](LogLevel level, const std::string& line) {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return !held_; });
      lines_.push_back({level, line});
    };
  }
  void hold(bool held) {
    {
      std::lock_guard lock(mutex_);
      held_ = held;
    }
    changed_.notify_all();
  }
  std::vector<std::pair<LogLevel, std::string>> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  std::vector<std::pair<LogLevel, std::string>> lines_;
};

TEST(PosixLoggerTest, WritesLinesInOrderAsOneLineEachAndDebugOnlyWhenAsked) {
  for (bool debug : {false, true}) {
    Sink sink;
    {
      PosixLogger logger({.debug = debug}, sink.sink());
      logger.log(LogLevel::kInfo, "synchronize: OK");
      logger.log(LogLevel::kDebug, "detail");
      logger.log(LogLevel::kError, "path /tmp/a\nb\tc");
      logger.log(LogLevel::kInfo, std::string(5000, 'x') + "\xc3\xa9");
      logger.flush(10);
    }
    auto lines = sink.lines();
    ASSERT_EQ(lines.size(), debug ? 4u : 3u) << debug;
    EXPECT_EQ(lines[0], std::make_pair(LogLevel::kInfo, std::string("synchronize: OK")));
    std::size_t next = 1;
    if (debug) {
      EXPECT_EQ(lines[next++].second, "detail");
    }
    EXPECT_EQ(lines[next++], std::make_pair(LogLevel::kError, std::string("path /tmp/a?b?c")));
    const std::string& longLine = lines[next].second;
    EXPECT_EQ(longLine, std::string(PosixLogger::kMaxLineBytes, 'x') + "\u2026");
  }
}

TEST(PosixLoggerTest, AHeldWriterNeverHoldsTheCallerAndDroppedLinesAreCounted) {
  Sink sink;
  sink.hold(true);
  PosixLogger logger({}, sink.sink(), /*capacity=*/3);
  // The writer takes the first line and blocks on it; three more fill the queue.
  for (int i = 0; i < 10; ++i) logger.log(LogLevel::kInfo, "line " + std::to_string(i));
  logger.flush(0.05);  // gives up while the writer is held
  EXPECT_TRUE(sink.lines().empty());
  sink.hold(false);
  logger.flush(10);
  logger.log(LogLevel::kInfo, "after");
  logger.flush(10);
  auto lines = sink.lines();
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines.back().second, "after");
  const auto& notice = lines[lines.size() - 2];
  EXPECT_EQ(notice.first, LogLevel::kError);
  EXPECT_NE(notice.second.find("log lines dropped"), std::string::npos) << notice.second;
  EXPECT_EQ(lines.front().second, "line 0");
  // Every line was either written or counted.
  std::size_t dropped = std::stoul(notice.second);
  EXPECT_EQ(lines.size() - 2 + dropped, 10u);
}

// A log that never takes a line (a system log socket that does not read) never holds up the end
// of a program: the logger's end waits a moment for the writer, then leaves it.
TEST(PosixLoggerTest, EndingTheLoggerNeverWaitsLongForAHeldWriter) {
  // Shared with the writer, which outlives the logger while it is held.
  auto sink = std::make_shared<Sink>();
  sink->hold(true);
  auto logger = std::make_unique<PosixLogger>(
      PosixLogger::Options{},
      [sink](LogLevel level, const std::string& line) { sink->sink()(level, line); });
  logger->log(LogLevel::kInfo, "never written while held");
  auto ended = std::async(std::launch::async, [&logger] { logger.reset(); });
  // Generous: only a logger that waits for its writer takes this long.
  const bool endedSoon = ended.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  sink->hold(false);  // lets the writer finish either way
  ended.wait();
  EXPECT_TRUE(endedSoon) << "the logger's end waited for a writer held in the sink";
  // The writer, released, still writes what it held.
  for (int i = 0; i < 2000 && sink->lines().empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(sink->lines().size(), 1u);
}

}  // namespace
}  // namespace quorvel
