// Hostile input and callbacks: deeply nested and oversized reminder files, inputs that are no
// regular file, and centre callbacks arriving on many threads at once.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/notification_agent.h"
#include "model/reminder.h"
#include "tests/support/agent_harness.h"

namespace quorvel {
namespace {

using ::quorvel::testing::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr std::int64_t kNow = 1'700'000'000'000;

std::string nested(std::size_t levels) {
  return std::string(levels, '[') + std::string(levels, ']');
}

const char* const kElementStart =
    R"([{"id":"a","kind":"k","entityId":1,"businessId":1,"financialYearId":1,"title":"t",)"
    R"("description":"d","scheduledAt":1,"extra":)";

// Up to 1024 arrays and objects in one another decode as usual; beyond that the document is
// refused with its place, whatever else is wrong with it, and without exhausting the stack.
TEST(NestingFaultTest, NestingBeyondTheLimitIsAClearErrorAtItsPlace) {
  const std::string tooDeep = "values are nested too deeply";
  struct Case {
    std::string json;
    std::string expected;  // empty: decodes
  } cases[] = {
      {kElementStart + nested(1022) + "}]", ""},
      {nested(1024), "element 0: is an array, not an object"},
      {"[1e400," + nested(1023) + "]", "element 0: is a number, not an object"},
      {kElementStart + nested(1023) + "}]", "invalid JSON at line 1, column " +
                                                std::to_string(std::strlen(kElementStart) + 1023) +
                                                ": " + tooDeep},
      {nested(1025), "invalid JSON at line 1, column 1025: " + tooDeep},
      {nested(10000), "invalid JSON at line 1, column 1025: " + tooDeep},
      {std::string(1'000'000, '['), "invalid JSON at line 1, column 1025: " + tooDeep},
      // A number beyond the parser's range makes the decoder walk the whole document itself.
      {"[1e400," + nested(1024) + "]", "invalid JSON at line 1, column 1031: " + tooDeep},
      {"[1e400," + std::string(1'000'000, '[') + "1]",
       "invalid JSON at line 1, column 1031: " + tooDeep},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    ErrorOr<std::vector<Reminder>> decoded = decodeReminders(cases[i].json);
    if (cases[i].expected.empty()) {
      ASSERT_TRUE(decoded.ok()) << "case " << i << ": " << decoded.error().description;
      EXPECT_EQ(decoded.value().size(), 1u) << "case " << i;
    } else {
      ASSERT_FALSE(decoded.ok()) << "case " << i;
      EXPECT_EQ(decoded.error().description, cases[i].expected) << "case " << i;
    }
  }
}

// An agent with fakes around it, started on "synchronize" with `input`.
std::unique_ptr<testing::AgentHarness> startSynchronize(const std::string& input) {
  auto harness = std::make_unique<testing::AgentHarness>(kNow / 1000.0);
  harness->launch({"/agent", "synchronize", input, harness->outputPath()});
  return harness;
}

// Inputs that reading whole could block the main thread, never end or take memory beyond bound
// are refused before a byte is read; the run changes nothing.
TEST(InputFaultTest, InputThatCannotBeReadWholeIsRefusedBeforeReading) {
  TempDir dir;
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  auto sparse = [&](const std::string& name, off_t size) {
    const std::string path = dir.file(name);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(ftruncate(fd, size), 0);
    close(fd);
    return path;
  };
  const auto limit = static_cast<off_t>(kMaxInputBytes);
  const std::string overLimit = sparse("over", limit + 1);
  const std::string huge = sparse("huge", off_t{5} << 30);
  struct Case {
    std::string input;
    std::string expected;
  } cases[] = {
      {fifo, "ERROR: cannot read " + fifo + ": not a regular file"},
      {"/dev/zero", "ERROR: cannot read /dev/zero: not a regular file"},
      {overLimit, "ERROR: cannot read " + overLimit + ": file too large (" +
                      std::to_string(kMaxInputBytes + 1) + " bytes, at most " +
                      std::to_string(kMaxInputBytes) + ")"},
      {huge, "ERROR: cannot read " + huge + ": file too large (5368709120 bytes, at most " +
                 std::to_string(kMaxInputBytes) + ")"},
      {dir.path(), "ERROR: cannot read " + dir.path() + ": Is a directory"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    auto harness = startSynchronize(cases[i].input);
    testing::AgentHarness& run = *harness;
    run.queue.runUntilIdle();
    EXPECT_THAT(run.result(), ::testing::StartsWith(cases[i].expected)) << "case " << i;
    EXPECT_THAT(run.center.callKinds(), ElementsAre("setDelegate")) << "case " << i;
    EXPECT_TRUE(run.settings.changes().empty()) << "case " << i;
    EXPECT_TRUE(run.processes.runs().empty()) << "case " << i;
    EXPECT_TRUE(run.queue.terminated()) << "case " << i;
  }
}

// Addition answers, will-present callbacks and clicks arrive on many threads at once while a
// synchronize run is in flight; every callback is answered once and the run reports once.
TEST(CallbackThreadsFaultTest, CallbacksAndAnswersOnManyThreadsAtOnce) {
  TempDir dir;
  std::vector<Reminder> reminders;
  for (int i = 0; i < 64; ++i) {
    reminders.emplace_back("r" + std::to_string(i), "invoice", i, 12, 2024, "Title", "Body",
                           kNow + (i + 1) * 60'000);
  }
  testing::writeFileOrDie(dir.file("input.json"), encodeReminders(reminders));
  auto harness = startSynchronize(dir.file("input.json"));
  testing::AgentHarness& run = *harness;
  NotificationCenterDelegate* delegate = run.center.delegate();
  ASSERT_NE(delegate, nullptr);
  auto pending = run.center.takePendingCompletions();
  ASSERT_EQ(pending.size(), 1u);
  std::thread([&] { pending[0]({}); }).join();
  auto additions = run.center.takeAdditions();
  ASSERT_EQ(additions.size(), 64u);

  constexpr int kThreads = 8;
  std::atomic<int> presented{0};
  std::atomic<int> answered{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (std::size_t k = static_cast<std::size_t>(t); k < additions.size(); k += kThreads) {
        additions[k].completion(k % 5 == 0 ? std::optional<Error>(Error{"UNErrorDomain", 1, "no"})
                                           : std::nullopt);
      }
    });
    threads.emplace_back([&, t] {
      for (int k = 0; k < 4; ++k) {
        Notification shown;
        shown.request = additions[static_cast<std::size_t>(t * 4 + k)].request;
        delegate->willPresentNotification(shown, [&](std::uint64_t options) {
          EXPECT_EQ(options, kPresentationOptions);
          ++presented;
        });
        NotificationResponse response;
        response.notification = shown;
        delegate->didReceiveNotificationResponse(response, [&] { ++answered; });
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(presented.load(), kThreads * 4);
  EXPECT_EQ(answered.load(), kThreads * 4);
  EXPECT_EQ(run.workspace.urls().size(), static_cast<std::size_t>(kThreads * 4));

  run.queue.runUntilIdle();
  EXPECT_EQ(run.result(), "ERROR");
  auto plan = decodeReminders(run.settings.dataForKey(kPlanKey).value_or("x"));
  ASSERT_TRUE(plan.ok());
  EXPECT_EQ(plan.value().size(), 64u - 13u) << "the 13 failed additions stay out of the plan";
  EXPECT_TRUE(run.queue.terminated());
}

}  // namespace
}  // namespace quorvel
