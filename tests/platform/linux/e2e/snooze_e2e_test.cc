// A snooze chosen by the person is never lost: the agent that takes the response is killed
// (SIGKILL) at a fixed set of moments and at random ones over the time it takes to snooze, and
// after the next run of the agent, whatever it is, the snooze has happened exactly once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "model/reminder.h"
#include "platform/local/center_state.h"
#include "platform/local/center_store.h"
#include "platform/posix/clock_posix.h"
#include "platform/posix/file_system_posix.h"
#include "platform/posix/settings_store_posix.h"
#include "sync/notification_requests.h"
#include "sync/snooze.h"
#include "sync/synchronize_operation.h"
#include "tests/platform/linux/e2e/agent_home.h"

extern char** environ;

namespace quorvel {
namespace {

using ::quorvel::testing::AgentHome;
using ::quorvel::testing::readIfPresent;
using ::quorvel::testing::wallClockMs;

constexpr std::int64_t kHourMs = 3'600'000;

class SnoozeEndToEndTest : public ::testing::Test {
 protected:
  // A reminder that was due a minute ago, synchronised, shown (delivered), and the person's
  // "In 1 hour" on it waiting in the centre: the files as a click leaves them for the agent.
  void SetUp() override {
    home_.center({"set-authorization", "authorized"});
    const Reminder a("a", "invoice", 345, 12, 2024, "Pay", "Now", wallClockMs() - 60'000);
    testing::writeFileOrDie(home_.file("input.json"), encodeReminders(std::vector<Reminder>{a}));
    ASSERT_EQ(home_.operation("synchronize", encodeReminders(std::vector<Reminder>{a})), "OK");
    // Its request falls due a second after it was added; the next access delivers it.
    ASSERT_TRUE(testing::waitFor(10, [&] {
      home_.center({"show"});
      return home_.entries("delivered").contains("quorvel.a");
    }));
    CenterStore store(home_.stateFolder(), files_, clock_);
    ASSERT_TRUE(store.update([&](CenterState& state) {
      response_ = StoredResponse{"snooze-response", kSnoozeHourAction, state.delivered.at(0)};
      state.responses.push_back(response_);
      return true;
    }));
    key_ = responseKey(
        NotificationResponse{toNotification(response_.notification), response_.actionIdentifier});
    settings_ = readIfPresent(home_.settingsPath());
    state_ = readIfPresent(home_.statePath());
    ASSERT_FALSE(settings_.empty());
    ASSERT_FALSE(state_.empty());
  }

  // The files as SetUp left them, and no holder of a response.
  void restore() {
    testing::writeFileOrDie(home_.settingsPath(), settings_);
    testing::writeFileOrDie(home_.statePath(), state_);
    std::filesystem::remove_all(home_.stateFolder() + "/response-holders");
  }

  // Starts the agent without arguments, as a click does.
  pid_t start() {
    std::vector<std::string> environment = home_.environment();
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string program = QUORVEL_AGENT_PATH;
    char* argv[] = {program.data(), nullptr};
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()), 0);
    return pid;
  }

  static void kill9(pid_t pid) {
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
  }

  // How long an agent that is not killed takes, here and now, from its start to letting go of
  // the response: the kills are spread over that time, whatever the machine and the build.
  std::chrono::microseconds timeToSnooze() {
    restore();
    const auto started = std::chrono::steady_clock::now();
    const pid_t pid = start();
    EXPECT_TRUE(testing::waitFor(30, [&] { return centre().responses.empty(); }))
        << "the agent never let go of the response";
    const auto taken = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - started);
    kill9(pid);
    return taken;
  }
  // The snoozes stored now.
  std::vector<Snooze> snoozes() {
    PosixSettingsStore settings(home_.settingsFolder(), files_, clock_);
    std::optional<std::string> value = settings.dataForKey(kSnoozesKey);
    if (!value) return {};
    ErrorOr<DecodedSnoozes> decoded = decodeSnoozes(*value);
    EXPECT_TRUE(decoded.ok());
    EXPECT_THAT(decoded.value().problems, ::testing::IsEmpty());
    return decoded ? decoded.value().snoozes : std::vector<Snooze>{};
  }

  CenterState centre() {
    CenterStore store(home_.stateFolder(), files_, clock_);
    ErrorOr<CenterState> state = store.readWithoutLock();
    EXPECT_TRUE(state.ok());
    return state ? state.value() : CenterState{};
  }

  AgentHome home_;
  PosixFileSystem files_;
  PosixClock clock_;
  StoredResponse response_{"", "", {}};
  std::string key_;
  std::string settings_;
  std::string state_;
};

TEST_F(SnoozeEndToEndTest, AnAgentKilledAnywhereLeavesTheSnoozeToTheNextRunWhichMakesItOnce) {
  // Fixed moments from the start: absolute ones, and shares of the time an agent takes here to
  // snooze (a few milliseconds in an optimised build, far more under a sanitiser or on a loaded
  // machine); then random ones over that time, as the seed below repeats them.
  const std::chrono::microseconds whole = timeToSnooze();
  const double us = static_cast<double>(whole.count());
  std::vector<int> delaysUs = {0, 500, 1'000, 2'000, 5'000};
  for (double share :
       {0.05, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.75, 0.8, 0.85, 0.9, 0.95, 1.0, 1.05, 1.2, 1.5}) {
    delaysUs.push_back(static_cast<int>(share * us));
  }
  const unsigned seed = std::random_device()();
  std::mt19937 random(seed);
  for (int i = 0; i < 12; ++i) {
    delaysUs.push_back(std::uniform_int_distribution(0, static_cast<int>(1.2 * us))(random));
  }
  // The next run: each kind of run takes the waiting response and puts it off.
  const std::vector<std::string> nextRuns = {"status", "synchronize", "clicked"};

  int recordedBeforeTheKill = 0;
  int finishedBeforeTheKill = 0;
  for (std::size_t i = 0; i < delaysUs.size(); ++i) {
    std::string next = nextRuns[i % nextRuns.size()];
    SCOPED_TRACE("killed after " + std::to_string(delaysUs[i]) + " us, then " + next +
                 " (random seed " + std::to_string(seed) + ")");
    restore();
    const std::int64_t chosenAt = wallClockMs();
    const pid_t pid = start();
    std::this_thread::sleep_for(std::chrono::microseconds(delaysUs[i]));
    kill9(pid);
    // What the killed run had recorded of this response, if anything: the next run must keep it.
    std::optional<std::int64_t> recorded;
    for (const Snooze& snooze : snoozes()) {
      if (snooze.response == key_) recorded = snooze.untilMs;
    }
    recordedBeforeTheKill += recorded.has_value();
    // A run that finished before the kill left no response: a click's run would only wait for
    // its idle end.
    if (centre().responses.empty()) {
      ++finishedBeforeTheKill;
      if (next == "clicked") next = "status";
    }

    if (next == "clicked") {
      // Another click's run: the agent without arguments, which ends a second after the response.
      const testing::CommandRun run = home_.agent({});
      EXPECT_LT(run.seconds, 8) << "the response was not taken: the run waited for its idle end";
    } else {
      EXPECT_EQ(home_.operation(next, readIfPresent(home_.file("input.json"))),
                next == "status" ? "GRANTED" : "OK");
    }
    const std::int64_t doneAt = wallClockMs();

    // Exactly once: one snooze, by this response, added, at the time first chosen.
    const std::vector<Snooze> after = snoozes();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].response, key_);
    EXPECT_TRUE(after[0].added);
    EXPECT_EQ(after[0].reminder.id(), "a");
    if (recorded) {
      EXPECT_EQ(after[0].untilMs, *recorded) << "snoozed again";
    } else {
      EXPECT_GE(after[0].untilMs, chosenAt + kHourMs);
      EXPECT_LE(after[0].untilMs, doneAt + kHourMs);
    }
    // The centre: the response consumed, the shown notification gone, one request due then.
    const CenterState state = centre();
    EXPECT_THAT(state.responses, ::testing::IsEmpty());
    EXPECT_THAT(state.delivered, ::testing::IsEmpty());
    ASSERT_EQ(state.pending.size(), 1u);
    EXPECT_EQ(state.pending[0].request.identifier, "quorvel.a");
    EXPECT_GE(state.pending[0].fireAtMs, after[0].untilMs);
    EXPECT_LE(state.pending[0].fireAtMs, after[0].untilMs + 5'000);
  }
  // Not a condition of the test (timing decides it), but what shows that the kills fell where
  // they matter.
  std::printf(
      "an agent took %lld us to snooze; of %zu killed runs, %d had recorded the snooze "
      "and %d had finished it\n",
      static_cast<long long>(whole.count()), delaysUs.size(), recordedBeforeTheKill,
      finishedBeforeTheKill);
}

}  // namespace
}  // namespace quorvel
