#include "platform/posix/logger_posix.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"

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

// Records what the logger hands on; refuses lines (a log that does not read) while held.
class Recorder {
 public:
  class Writer final : public LogWriter {
   public:
    explicit Writer(std::shared_ptr<Recorder> recorder) : recorder_(std::move(recorder)) {}
    bool tryWrite(LogLevel level, const std::string& line) override {
      std::lock_guard lock(recorder_->mutex_);
      if (recorder_->held_) return false;
      recorder_->lines_.push_back({level, line});
      return true;
    }
    void waitWritable(double seconds) override {
      std::unique_lock lock(recorder_->mutex_);
      recorder_->changed_.wait_for(lock, std::chrono::duration<double>(seconds),
                                   [this] { return !recorder_->held_; });
    }

   private:
    std::shared_ptr<Recorder> recorder_;
  };

  static std::unique_ptr<LogWriter> writer(const std::shared_ptr<Recorder>& recorder) {
    return std::make_unique<Writer>(recorder);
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
    auto recorder = std::make_shared<Recorder>();
    {
      PosixLogger logger("test", {.debug = debug}, Recorder::writer(recorder));
      logger.log(LogLevel::kInfo, "synchronize: OK");
      logger.log(LogLevel::kDebug, "detail");
      logger.log(LogLevel::kError, "path /tmp/a\nb\tc");
      logger.log(LogLevel::kInfo, std::string(5000, 'x') + "\xc3\xa9");
    }
    auto lines = recorder->lines();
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

// A log that does not take lines (a system log socket that does not read) never holds up the
// caller; the lines wait, in order, and those beyond the queue are counted. The count is said
// once, before the first line after it, and a later run of dropped lines is counted afresh.
TEST(PosixLoggerTest, ARefusingLogNeverHoldsTheCallerAndDroppedLinesAreCounted) {
  auto recorder = std::make_shared<Recorder>();
  recorder->hold(true);
  PosixLogger logger("test", {}, Recorder::writer(recorder), /*capacity=*/3);
  auto logged = std::async(std::launch::async, [&logger] {
    for (int i = 0; i < 10; ++i) logger.log(LogLevel::kInfo, "line " + std::to_string(i));
    logger.flush(0.05);  // gives up while the log refuses
  });
  // Generous: only a logger that waits for the log takes this long.
  ASSERT_EQ(logged.wait_for(std::chrono::seconds(20)), std::future_status::ready)
      << "logging waited for a log that does not take lines";
  EXPECT_TRUE(recorder->lines().empty());
  recorder->hold(false);
  logger.log(LogLevel::kInfo, "after");
  logger.log(LogLevel::kInfo, "later");
  recorder->hold(true);
  for (int i = 0; i < 5; ++i) logger.log(LogLevel::kInfo, "again " + std::to_string(i));
  recorder->hold(false);
  logger.log(LogLevel::kInfo, "last");
  logger.flush(1.0);
  using Line = std::pair<LogLevel, std::string>;
  EXPECT_EQ(recorder->lines(),
            (std::vector<Line>{{LogLevel::kInfo, "line 0"},
                               {LogLevel::kInfo, "line 1"},
                               {LogLevel::kInfo, "line 2"},
                               {LogLevel::kError, "7 log lines dropped: the log was too slow"},
                               {LogLevel::kInfo, "after"},
                               {LogLevel::kInfo, "later"},
                               {LogLevel::kInfo, "again 0"},
                               {LogLevel::kInfo, "again 1"},
                               {LogLevel::kInfo, "again 2"},
                               {LogLevel::kError, "2 log lines dropped: the log was too slow"},
                               {LogLevel::kInfo, "last"}}));
}

// Flush hands on what waits as soon as the log takes lines again, and the end of a program never
// waits long for a log that does not.
TEST(PosixLoggerTest, FlushWaitsForTheLogOnlyAsLongAsItIsTold) {
  auto recorder = std::make_shared<Recorder>();
  recorder->hold(true);
  auto logger =
      std::make_unique<PosixLogger>("test", PosixLogger::Options{}, Recorder::writer(recorder));
  logger->log(LogLevel::kInfo, "waits");
  std::thread release([&recorder] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    recorder->hold(false);
  });
  logger->flush(20);
  release.join();
  EXPECT_EQ(recorder->lines().size(), 1u);

  recorder->hold(true);
  logger->log(LogLevel::kInfo, "never taken");
  auto ended = std::async(std::launch::async, [&logger] { logger.reset(); });
  const bool endedSoon = ended.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  recorder->hold(false);
  ended.wait();
  EXPECT_TRUE(endedSoon) << "the logger's end waited for a log that does not take lines";
}

// A log daemon's socket of `type` bound at `path`; -1 (and a failure) when it cannot be made.
int logDaemonSocket(const std::string& path, int type) {
  const int daemon = ::socket(AF_UNIX, type, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (daemon < 0 || path.size() >= sizeof address.sun_path) {
    ADD_FAILURE() << "cannot make a socket at " << path;
    return -1;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  if (::bind(daemon, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      (type == SOCK_STREAM && ::listen(daemon, 1) != 0)) {
    ADD_FAILURE() << "cannot bind a socket at " << path;
    ::close(daemon);
    return -1;
  }
  return daemon;
}

// The system log socket as a log daemon sees it: syslog's form, and a full socket refused at once.
TEST(SyslogSocketWriterTest, SendsSyslogsFormAndNeverWaitsForAFullSocket) {
  testing::TempDir dir;
  const std::string path = dir.file("log");
  const int daemon = logDaemonSocket(path, SOCK_DGRAM);
  ASSERT_GE(daemon, 0);

  SyslogSocketWriter writer("quorvel-test", path);
  ASSERT_TRUE(writer.tryWrite(LogLevel::kError, "clear: ERROR: disk full"));
  char buffer[4096];
  const ssize_t received = ::recv(daemon, buffer, sizeof buffer, 0);
  ASSERT_GT(received, 0);
  const std::string datagram(buffer, static_cast<std::size_t>(received));
  // LOG_USER | LOG_ERR, the time as syslog writes it, the name and process id.
  EXPECT_THAT(datagram,
              ::testing::MatchesRegex("<11>[A-Z][a-z][a-z] [ 0-9][0-9] [0-9][0-9]:[0-9][0-9]:"
                                      "[0-9][0-9] quorvel-test\\[" +
                                      std::to_string(::getpid()) + "\\]: clear: ERROR: disk full"));

  // Nobody reads: the socket fills, and the writer says so instead of waiting.
  bool refused = false;
  for (int i = 0; i < 100000 && !refused; ++i) {
    refused = !writer.tryWrite(LogLevel::kInfo, std::string(512, 'x'));
  }
  ASSERT_TRUE(refused);
  // One datagram read makes room again.
  ASSERT_GT(::recv(daemon, buffer, sizeof buffer, 0), 0);
  writer.waitWritable(10);
  EXPECT_TRUE(writer.tryWrite(LogLevel::kInfo, "again"));
  ::close(daemon);

  // No log daemon at all: the line is lost, as syslog(3) loses it, and nothing waits.
  SyslogSocketWriter nowhere("quorvel-test", dir.file("no-daemon"));
  EXPECT_TRUE(nowhere.tryWrite(LogLevel::kInfo, "lost"));
}

// A log daemon that offers only a stream socket: records end with a NUL, and one that the socket
// takes in part is finished before any other, so that every record arrives whole.
TEST(SyslogSocketWriterTest, AStreamSocketGetsWholeRecordsEndedWithANul) {
  testing::TempDir dir;
  const std::string path = dir.file("log");
  const int daemon = logDaemonSocket(path, SOCK_STREAM);
  ASSERT_GE(daemon, 0);

  SyslogSocketWriter writer("quorvel-test", path);
  int accepted = 0;
  bool refused = false;
  // Nobody reads yet: the socket fills, and the writer says so instead of waiting.
  for (int i = 0; i < 100000 && !refused; ++i) {
    refused = !writer.tryWrite(LogLevel::kInfo, "line " + std::to_string(i));
    if (!refused) ++accepted;
  }
  ASSERT_TRUE(refused);
  EXPECT_FALSE(writer.drained());
  const int connection = ::accept(daemon, nullptr, nullptr);
  ASSERT_GE(connection, 0);
  std::string received;
  char buffer[65536];
  for (int i = 0; i < 100000 && !writer.drained(); ++i) {
    const ssize_t n = ::recv(connection, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) received.append(buffer, static_cast<std::size_t>(n));
  }
  ASSERT_TRUE(writer.drained());
  // Everything sent is in the socket now.
  for (ssize_t n; (n = ::recv(connection, buffer, sizeof buffer, MSG_DONTWAIT)) > 0;) {
    received.append(buffer, static_cast<std::size_t>(n));
  }
  std::vector<std::string> records;
  for (std::size_t start = 0, end; (end = received.find('\0', start)) != std::string::npos;
       start = end + 1) {
    records.push_back(received.substr(start, end - start));
  }
  ASSERT_EQ(records.size(), static_cast<std::size_t>(accepted));
  EXPECT_EQ(received.back(), '\0');
  const std::string name = "quorvel-test[" + std::to_string(::getpid()) + "]: ";
  for (int i = 0; i < accepted; ++i) {
    const std::string& record = records[static_cast<std::size_t>(i)];
    ASSERT_TRUE(record.starts_with("<14>")) << record;
    ASSERT_TRUE(record.ends_with(name + "line " + std::to_string(i))) << record;
  }
  ::close(connection);
  ::close(daemon);
}

// A log daemon that offers a stream socket and accepts no connection for a while: once its
// backlog is full, connect says EAGAIN. Lines then wait in the queue, as for a full socket, and
// those beyond it are counted; once the daemon accepts again, every line that waited and the count
// of the dropped ones arrive. Nothing is lost without being counted, and nothing waits.
TEST(SyslogSocketWriterTest, AStreamSocketWithAFullBacklogLosesNoLineUncounted) {
  testing::TempDir dir;
  const std::string path = dir.file("log");
  const int daemon = logDaemonSocket(path, SOCK_STREAM);
  ASSERT_GE(daemon, 0);
  ASSERT_EQ(::listen(daemon, 0), 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  std::vector<int> waiting;  // connections of others that the daemon has not accepted
  for (int i = 0; i < 64; ++i) {
    const int other = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ASSERT_GE(other, 0);
    if (::connect(other, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      ASSERT_EQ(errno, EAGAIN) << std::strerror(errno);
      ::close(other);
      break;
    }
    waiting.push_back(other);
  }
  ASSERT_LT(waiting.size(), 64u) << "the backlog never filled";

  PosixLogger logger("quorvel-test", {}, std::make_unique<SyslogSocketWriter>("quorvel-test", path),
                     /*capacity=*/4);
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 10; ++i) logger.log(LogLevel::kInfo, "line " + std::to_string(i));
  logger.flush(0.05);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));

  // The daemon accepts again.
  for (int other : waiting) {
    const int accepted = ::accept(daemon, nullptr, nullptr);
    ASSERT_GE(accepted, 0);
    ::close(accepted);
    ::close(other);
  }
  logger.flush(10);
  pollfd incoming{daemon, POLLIN, 0};
  ASSERT_EQ(::poll(&incoming, 1, 0), 1) << "the logger never connected";
  const int connection = ::accept(daemon, nullptr, nullptr);
  ASSERT_GE(connection, 0);
  std::string received;
  char buffer[4096];
  for (ssize_t n; (n = ::recv(connection, buffer, sizeof buffer, MSG_DONTWAIT)) > 0;) {
    received.append(buffer, static_cast<std::size_t>(n));
  }
  std::vector<std::string> lines;
  for (std::size_t begin = 0, end; (end = received.find('\0', begin)) != std::string::npos;
       begin = end + 1) {
    const std::string record = received.substr(begin, end - begin);
    lines.push_back(record.substr(record.find("]: ") + 3));
  }
  EXPECT_THAT(lines, ::testing::ElementsAre("line 0", "line 1", "line 2", "line 3",
                                            "6 log lines dropped: the log was too slow"));
  ::close(connection);
  ::close(daemon);
}

// Standard error, captured while the object lives.
class CapturedStandardError {
 public:
  explicit CapturedStandardError(const std::string& path)
      : saved_(::dup(STDERR_FILENO)), path_(path) {
    const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(file, 0);
    ::dup2(file, STDERR_FILENO);
    ::close(file);
  }
  ~CapturedStandardError() { restore(); }
  // Restores standard error and returns what was written to it.
  std::string restore() {
    if (saved_ >= 0) {
      ::dup2(saved_, STDERR_FILENO);
      ::close(saved_);
      saved_ = -1;
    }
    return testing::readFileOrDie(path_);
  }

 private:
  int saved_;
  std::string path_;
};

// Where there is no log at all, every line goes to standard error when the options ask for it
// (the agent's), once, and never where a log takes it or the options do not ask for it.
TEST(PosixLoggerTest, WithoutALogTheLinesGoToStandardErrorWhenAsked) {
  testing::TempDir dir;
  const int daemon = logDaemonSocket(dir.file("log"), SOCK_DGRAM);
  ASSERT_GE(daemon, 0);
  struct Case {
    const char* name;
    std::string socket;
    PosixLogger::Options options;
    std::string expected;
  } cases[] = {
      {"no log socket",
       dir.file("no-log"),
       {.standardErrorWithoutLog = true},
       "quorvel-test: synchronize: OK in 3 ms\nquorvel-test: an error\n"},
      {"a socket nobody listens on",
       dir.file("dead"),
       {.standardErrorWithoutLog = true},
       "quorvel-test: synchronize: OK in 3 ms\nquorvel-test: an error\n"},
      {"a log that takes them", dir.file("log"), {.standardErrorWithoutLog = true}, ""},
      {"not asked", dir.file("no-log"), {}, ""},
      {"mirrored anyway",
       dir.file("no-log"),
       {.standardError = true, .standardErrorWithoutLog = true},
       "quorvel-test: synchronize: OK in 3 ms\nquorvel-test: an error\n"},
  };
  // A socket file with nobody listening: a daemon that ended.
  const int ended = logDaemonSocket(dir.file("dead"), SOCK_DGRAM);
  ASSERT_GE(ended, 0);
  ::close(ended);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    CapturedStandardError captured(dir.file("stderr"));
    {
      PosixLogger logger("quorvel-test", cases[i].options,
                         std::make_unique<SyslogSocketWriter>("quorvel-test", cases[i].socket));
      logger.log(LogLevel::kInfo, "synchronize: OK in 3 ms");
      logger.log(LogLevel::kDebug, "not logged");
      logger.log(LogLevel::kError, "an error");
    }
    EXPECT_EQ(captured.restore(), cases[i].expected) << "case " << i << ": " << cases[i].name;
  }
  ::close(daemon);
}

}  // namespace
}  // namespace quorvel
