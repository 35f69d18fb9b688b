#include "app/agent_process.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/version.h"
#include "platform/posix/file_system_posix.h"
#include "tests/support/fakes.h"
#include "tests/support/temp_dir.h"

namespace quorvel {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A background refresh job that only counts what it is asked.
class CountingRefresh final : public BackgroundRefresh {
 public:
  ErrorOr<std::string> validLauncher(const std::string&) override {
    return Error{"test", 1, "no launcher here"};
  }
  void install() override { ++installs; }
  void uninstall() override { ++uninstalls; }
  RefreshJobInspection inspect(const std::optional<std::string>&) override { return {}; }
  int installs = 0;
  int uninstalls = 0;
};

// The platform's queue as seen from the end: it records how many times the log had been flushed
// when terminate() came.
class EndRecordingQueue final : public MainQueue {
 public:
  EndRecordingQueue(testing::FakeMainQueue& queue, testing::RecordingLogger& logger)
      : queue_(queue), logger_(logger) {}
  void post(std::function<void()> task) override { queue_.post(std::move(task)); }
  void postDelayed(double seconds, std::function<void()> task) override {
    queue_.postDelayed(seconds, std::move(task));
  }
  void terminate() override {
    flushesAtEnd.push_back(logger_.flushes());
    queue_.terminate();
  }
  double endWorkSeconds() const override { return endWork; }
  std::vector<int> flushesAtEnd;
  // What the platform's end may take (macOS: waiting for the centre's removals).
  double endWork = 0;

 private:
  testing::FakeMainQueue& queue_;
  testing::RecordingLogger& logger_;
};

// A platform whose centre is unreadable: every diagnosis finds that problem.
class FixedProbe final : public DiagnosisProbe {
 public:
  std::string platformName() override { return "linux"; }
  CenterSnapshot center(double) override {
    CenterSnapshot snapshot;
    snapshot.error = "unreadable";
    return snapshot;
  }
  std::optional<DesktopSession> desktopSession(double) override { return std::nullopt; }
  std::optional<BundleFacts> bundle(double) override { return std::nullopt; }
};

// What a platform builds, as fakes around real files in a temporary folder.
class FakePlatform final : public AgentPlatform {
 public:
  AgentServices build() override {
    ++builds;
    return services();
  }
  DiagnosisServices buildDiagnosis() override {
    ++diagnoses;
    return DiagnosisServices{probe, refresh, settings};
  }
  void run(std::function<void()> launched) override {
    launched();
    queue.runUntilIdle();
  }

  AgentServices services() {
    return AgentServices{endQueue,  backstop, queue.clock(), settings, files,
                         workspace, logger,   center,        refresh,  runLockPath};
  }
  std::string output() const { return dir.file("result"); }
  std::vector<std::string> operation(const std::string& word) const {
    return {"/agent", word, dir.file("in.json"), output()};
  }

  int builds = 0;
  int diagnoses = 0;
  FixedProbe probe;
  testing::TempDir dir;
  testing::FakeMainQueue queue;
  testing::RecordingLogger logger;
  EndRecordingQueue endQueue{queue, logger};
  testing::FakeBackstop backstop;
  testing::InMemorySettingsStore settings;
  PosixFileSystem files;
  testing::RecordingWorkspace workspace;
  testing::FakeNotificationCenter center;
  CountingRefresh refresh;
  ErrorOr<std::string> runLockPath = dir.file("state/agent.lock");
};

TEST(AgentProcessTest, HelpAndVersionAreAnsweredBeforeAnythingIsBuilt) {
  struct Case {
    std::vector<std::string> arguments;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{"/agent", "--help"}, "usage: quorvel-notifications OPERATION INPUT OUTPUT"},
      {{"/agent", "-h"}, "usage: quorvel-notifications OPERATION INPUT OUTPUT"},
      {{"/agent", "--version"}, "quorvel-notifications " + std::string(kVersion) + "\n"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    FakePlatform platform;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::tmpfile(), &std::fclose);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(runAgentProcess(cases[i].arguments, platform, out.get()), 0) << "case " << i;
    std::rewind(out.get());
    std::string text(4096, '\0');
    text.resize(std::fread(text.data(), 1, text.size(), out.get()));
    EXPECT_THAT(text, HasSubstr(cases[i].expected)) << "case " << i;
    EXPECT_EQ(platform.builds, 0) << "case " << i << ": nothing is built for an answer";
    EXPECT_TRUE(platform.backstop.armedSeconds().empty()) << "case " << i;
  }
}

// "--diagnose" builds only the diagnosis's readers, prints, and answers with its problems; any
// other argument beside it is a usage error that builds nothing at all.
TEST(AgentProcessTest, DiagnoseBuildsOnlyItsReadersAndAnswersWithItsStatus) {
  struct Case {
    std::vector<std::string> arguments;
    int status;
    const char* out;  // begins the standard output
    const char* err;  // in the standard error; null: nothing there
  };
  const Case cases[] = {
      {{"/agent", "--diagnose"}, 1, "quorvel-notifications ", nullptr},
      {{"/agent", "--diagnose", "--json"}, 1, "{\"version\":", nullptr},
      {{"/agent", "--diagnose", "--jsn"}, 2, "", "argument 2 is \"--jsn\""},
      {{"/agent", "--diagnose", "--json", "x"}, 2, "", "argument 3 is \"x\""},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    FakePlatform platform;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::tmpfile(), &std::fclose);
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> err(std::tmpfile(), &std::fclose);
    ASSERT_TRUE(out && err);
    EXPECT_EQ(runAgentProcess(cases[i].arguments, platform, out.get(), err.get()), cases[i].status)
        << "case " << i;
    const auto read = [](std::FILE* file) {
      std::rewind(file);
      std::string text(1 << 16, '\0');
      text.resize(std::fread(text.data(), 1, text.size(), file));
      return text;
    };
    const std::string printed = read(out.get());
    const std::string complaint = read(err.get());
    EXPECT_TRUE(printed.starts_with(cases[i].out)) << "case " << i << ": " << printed;
    if (cases[i].err == nullptr) {
      EXPECT_EQ(complaint, "") << "case " << i;
    } else {
      EXPECT_THAT(complaint, HasSubstr(cases[i].err)) << "case " << i;
    }
    EXPECT_EQ(platform.builds, 0) << "case " << i;
    EXPECT_EQ(platform.diagnoses, cases[i].status == 2 ? 0 : 1) << "case " << i;
    EXPECT_TRUE(platform.backstop.armedSeconds().empty()) << "case " << i;
  }
}

TEST(AgentProcessTest, TheBackstopIsArmedTheGraceAfterTheRunsLimit) {
  struct Case {
    std::vector<std::string> arguments;
    double expected;
  };
  const std::vector<Case> cases = {
      {{"/agent"}, 10.0 + kBackstopGraceSeconds},
      {{"/agent", "--help", "x"}, 10.0 + kBackstopGraceSeconds},
      {{"/agent", "status", "in", "out"}, 25.0 + kBackstopGraceSeconds},
      {{"/agent", "synchronize", "in", "out"}, 25.0 + kBackstopGraceSeconds},
      {{"/agent", "request", "in", "out"}, 115.0 + kBackstopGraceSeconds},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    FakePlatform platform;
    AgentProcess process(platform.services(), cases[i].arguments);
    EXPECT_THAT(platform.backstop.armedSeconds(), ElementsAre(cases[i].expected)) << "case " << i;
  }
}

// A run that the backstop ends leaves its line in the log like every other run, before the log
// is flushed.
TEST(AgentProcessTest, TheBackstopWritesTheTimedOutResultLogsTheRunAndFlushesTheLog) {
  FakePlatform platform;
  AgentProcess process(platform.services(), platform.operation("status"));
  process.applicationDidFinishLaunching();  // the centre never answers
  platform.backstop.fire();
  EXPECT_EQ(testing::readFileOrDie(platform.output()), "ERROR: operation timed out");
  EXPECT_EQ(platform.logger.flushes(), 1);
  ASSERT_EQ(platform.logger.lines().size(), 1u) << platform.logger.text();
  EXPECT_EQ(platform.logger.lines()[0].level, LogLevel::kError);
  EXPECT_EQ(platform.logger.lines()[0].message,
            "status: ERROR: operation timed out (ended by the backstop 2 s after the run's limit "
            "of 25 s: its main thread was held up)");

  FakePlatform idle;
  AgentProcess waiting(idle.services(), {"/agent"});
  idle.backstop.fire();
  EXPECT_EQ(idle.logger.text(),
            "no operation: ended by the backstop 2 s after the run's limit of 10 s: its main "
            "thread was held up\n");
}

TEST(AgentProcessTest, TheLogIsFlushedBeforeEveryEnd) {
  {
    // A result: finish ends the run.
    FakePlatform platform;
    AgentProcess process(platform.services(), platform.operation("clear"));
    process.applicationDidFinishLaunching();
    platform.queue.runUntilIdle();
    EXPECT_EQ(testing::readFileOrDie(platform.output()), "OK");
    EXPECT_THAT(platform.endQueue.flushesAtEnd, ElementsAre(1));
  }
  {
    // The idle exit: the main queue ends the run, and the backstop is armed for a little later
    // with the log's flush as its last words.
    FakePlatform platform;
    AgentProcess process(platform.services(), {"/agent"});
    process.applicationDidFinishLaunching();
    platform.queue.fastForwardBy(10.0);
    EXPECT_THAT(platform.endQueue.flushesAtEnd, ElementsAre(1));
    EXPECT_THAT(platform.backstop.armedSeconds(),
                ElementsAre(10.0 + kBackstopGraceSeconds,
                            10.0 + kLogFlushSeconds + kEndBackstopGraceSeconds));
    platform.backstop.fire();  // the earlier deadline: the idle exit's
    EXPECT_EQ(platform.logger.flushes(), 2);
  }
}

// An end asked for in advance (the idle exit, the end a second after a click) is the main
// queue's when the main thread is free: the backstop armed with it falls due only after the
// main thread's end has had the time it may take to flush the log and then to do the platform's
// last work (macOS: up to a second for the centre's removals), so the two never race; and it
// still ends a run whose main thread is held within a second of that.
TEST(AgentProcessTest, TheBackstopOfAnEndAskedForComesAfterTheMainThreadsEnd) {
  struct Case {
    std::vector<std::string> arguments;
    bool click;
    double end;
    double platformEndWork;
  };
  FakePlatform paths;
  const std::vector<Case> cases = {
      {{"/agent"}, false, 10.0, 0},               // the idle exit
      {{"/agent"}, true, 1.0, 0},                 // a click while waiting for one
      {paths.operation("status"), true, 1.0, 0},  // a click during an operation
      {{"/agent"}, true, 1.0, 1.0},               // a click, and the centre's removals to await
      {{"/agent"}, false, 10.0, 1.0},             // the idle exit, the same
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    FakePlatform platform;
    platform.endQueue.endWork = cases[i].platformEndWork;
    AgentProcess process(platform.services(), cases[i].arguments);
    process.applicationDidFinishLaunching();
    if (cases[i].click) {
      NotificationResponse click;
      click.notification.request.identifier = "quorvel.x";
      platform.center.delegate()->didReceiveNotificationResponse(click, [] {});
    }
    platform.queue.fastForwardBy(cases[i].end);
    EXPECT_EQ(platform.endQueue.flushesAtEnd.size(), 1u) << "case " << i << ": the queue ends it";
    double earliest = 1e9;
    for (double seconds : platform.backstop.armedSeconds()) earliest = std::min(earliest, seconds);
    const double endWork = kLogFlushSeconds + cases[i].platformEndWork;
    EXPECT_GT(earliest, cases[i].end + endWork) << "case " << i;
    EXPECT_LE(earliest, cases[i].end + endWork + 1.0) << "case " << i;
  }
}

TEST(AgentProcessTest, TheRunLockIsTheFileTheUsersFoldersName) {
  {
    FakePlatform platform;
    platform.runLockPath = platform.dir.file("elsewhere/run.lock");
    AgentProcess process(platform.services(), platform.operation("clear"));
    process.applicationDidFinishLaunching();
    platform.queue.runUntilIdle();
    EXPECT_EQ(testing::readFileOrDie(platform.output()), "OK");
    EXPECT_TRUE(platform.files.fileExists(platform.dir.file("elsewhere/run.lock")));
  }
  {
    // Folders that name no lock file: "synchronize" cannot keep other runs out, and says why.
    FakePlatform platform;
    platform.runLockPath = Error{"test", 1, "the state folder resolves to /"};
    testing::writeFileOrDie(platform.dir.file("in.json"), "[]");
    AgentProcess process(platform.services(), platform.operation("synchronize"));
    process.applicationDidFinishLaunching();
    platform.queue.runUntilIdle();
    EXPECT_EQ(testing::readFileOrDie(platform.output()), "ERROR: the state folder resolves to /");
  }
}

}  // namespace
}  // namespace quorvel
