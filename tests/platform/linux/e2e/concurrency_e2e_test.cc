// Several agent processes at once against one local centre and one settings file, with clicks
// coming in: every run reports, the centre holds each notification once, and the files parse at
// every moment.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <plist/plist.h>
#include <simdjson.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "model/reminder.h"
#include "tests/platform/linux/e2e/agent_home.h"

namespace quorvel {
namespace {

using ::quorvel::testing::CommandRun;
using ::quorvel::testing::makeDirsOrDie;

using ::quorvel::testing::AgentHome;
using ::quorvel::testing::readIfPresent;

std::int64_t nowMs() { return testing::wallClockMs(); }

class ConcurrencyEndToEndTest : public ::testing::Test {
 protected:
  ConcurrencyEndToEndTest() {
    // A recording opener first on PATH.
    testing::writeScript(temp_.file("bin/xdg-open"), "printf '%s\\n' \"$1\" >> \"$RECORD\"");
    std::vector<Reminder> list;
    for (int i = 0; i < 20; ++i) {
      list.emplace_back("r" + std::to_string(i), "invoice", i, 12, 2024, "Title", "Body",
                        nowMs() + 3'600'000 + i);
      ids_.insert("quorvel.r" + std::to_string(i));
    }
    testing::writeFileOrDie(temp_.file("input.json"), encodeReminders(list));
  }

  std::vector<std::string> environment() const { return home_.environment(); }
  std::string centerOut(const std::vector<std::string>& arguments) {
    return home_.center(arguments).out;
  }
  std::multiset<std::string> listed(const char* list) { return home_.listed(list); }

  // Runs every operation word at once, each its own agent process, while another thread keeps
  // parsing the centre's state and the settings file. Returns the result of each run.
  // `inputs[i]`, when given, is the input file of run i (else input.json).
  std::vector<std::string> runAtOnce(const std::vector<std::string>& words,
                                     const std::vector<std::string>& inputs = {}) {
    std::atomic<bool> running{true};
    std::atomic<int> unparsable{0};
    std::thread watcher([&] {
      const std::string state = temp_.file("state/quorvel-notifications/notification-center.json");
      const std::string settings = temp_.file("config/quorvel-notifications/defaults.plist");
      simdjson::dom::parser parser;
      while (running) {
        const std::string json = readIfPresent(state);
        simdjson::dom::element root;
        if (!json.empty() && parser.parse(json).get(root) != simdjson::SUCCESS) ++unparsable;
        const std::string xml = readIfPresent(settings);
        if (!xml.empty()) {
          plist_t dictionary = nullptr;
          plist_from_memory(xml.data(), static_cast<std::uint32_t>(xml.size()), &dictionary);
          if (dictionary == nullptr || plist_get_node_type(dictionary) != PLIST_DICT) ++unparsable;
          if (dictionary != nullptr) plist_free(dictionary);
        }
      }
    });
    std::vector<std::future<CommandRun>> runs;
    for (std::size_t i = 0; i < words.size(); ++i) {
      const std::string scratch = temp_.file("run" + std::to_string(runCount_ + i));
      makeDirsOrDie(scratch);
      const std::string input = i < inputs.size() ? inputs[i] : temp_.file("input.json");
      runs.push_back(std::async(std::launch::async, [=, this] {
        return testing::runCommand(QUORVEL_AGENT_PATH, {words[i], input, scratch + "/result"},
                                   environment(), scratch);
      }));
    }
    std::vector<std::string> results;
    for (std::size_t i = 0; i < words.size(); ++i) {
      CommandRun run = runs[i].get();
      EXPECT_EQ(run.status, 0) << words[i];
      EXPECT_EQ(testing::withoutLogLines(run.err), "") << words[i];
      results.push_back(
          readIfPresent(temp_.file("run" + std::to_string(runCount_ + i)) + "/result"));
    }
    runCount_ += words.size();
    running = false;
    watcher.join();
    EXPECT_EQ(unparsable.load(), 0) << "a state file was seen half written";
    return results;
  }

  AgentHome home_;
  const testing::TempDir& temp_ = home_.dir();
  std::set<std::string> ids_;
  std::size_t runCount_ = 0;
};

TEST_F(ConcurrencyEndToEndTest, AgentsAtOnceReportEveryRunAndKeepEachNotificationOnce) {
  centerOut({"set-authorization", "authorized"});

  // Eight at once, all wanting the same reminders: every one reports, each request is there once.
  const std::vector<std::string> first = {"synchronize", "synchronize", "synchronize",
                                          "status",      "synchronize", "synchronize",
                                          "status",      "synchronize"};
  std::vector<std::string> results = runAtOnce(first);
  for (std::size_t i = 0; i < first.size(); ++i) {
    EXPECT_EQ(results[i], first[i] == "status" ? "GRANTED" : "OK") << "run " << i;
  }
  std::multiset<std::string> pending = listed("pending");
  EXPECT_EQ(std::set<std::string>(pending.begin(), pending.end()), ids_);
  EXPECT_EQ(pending.size(), ids_.size()) << "no request twice";

  // Clicks, each starting an agent, racing with operation runs that may take them too: every
  // click is opened exactly once, by whichever run took it.
  constexpr int kClicks = 6;
  std::vector<std::string> expectedLinks;
  for (int i = 0; i < kClicks; ++i) {
    const std::string link =
        "com.tamberlo.quorvel://notification/1/2/invoice/3/c" + std::to_string(i);
    centerOut({"add", "quorvel.c" + std::to_string(i), "--title", "Clicked", "--at", "0",
               "--deep-link", link});
    expectedLinks.push_back(link);
  }
  std::thread clicks([&] {
    for (int i = 0; i < kClicks; ++i) {
      centerOut({"click", "quorvel.c" + std::to_string(i), "--agent", QUORVEL_AGENT_PATH});
    }
  });
  const std::vector<std::string> statuses(6, "status");
  results = runAtOnce(statuses);
  clicks.join();
  for (std::size_t i = 0; i < results.size(); ++i) {
    // A run that took a click ends a second later and reports only when it was quicker.
    EXPECT_THAT(results[i], ::testing::AnyOf("GRANTED", "")) << "run " << i;
  }
  auto opened = [&] {
    std::vector<std::string> lines = home_.recordedLines();
    std::sort(lines.begin(), lines.end());
    return lines;
  };
  ASSERT_TRUE(testing::waitFor(30, [&] {
    return listed("responses").empty() && opened().size() >= expectedLinks.size();
  })) << "every click is handled";
  // The agents end a second after their click; then nothing more is opened.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_EQ(opened(), expectedLinks);

  // Synchronize and clear racing: every run reports and nothing is duplicated.
  const std::vector<std::string> second = {"synchronize", "clear",       "synchronize",
                                           "clear",       "synchronize", "status"};
  results = runAtOnce(second);
  for (std::size_t i = 0; i < second.size(); ++i) {
    EXPECT_EQ(results[i], second[i] == "status" ? "GRANTED" : "OK") << "run " << i;
  }
  pending = listed("pending");
  EXPECT_EQ(std::set<std::string>(pending.begin(), pending.end()).size(), pending.size());
  for (const std::string& id : pending) EXPECT_EQ(ids_.count(id), 1u) << id;

  // One run alone afterwards brings the centre back to exactly the reminders.
  results = runAtOnce({"synchronize"});
  EXPECT_EQ(results[0], "OK");
  pending = listed("pending");
  EXPECT_EQ(std::set<std::string>(pending.begin(), pending.end()), ids_);
  EXPECT_EQ(pending.size(), ids_.size());
}

// The ids of the reminders in the plan stored in the settings file; none when there is none.
std::optional<std::set<std::string>> storedPlanIds(const std::string& settingsPath) {
  const std::string xml = readIfPresent(settingsPath);
  if (xml.empty()) return std::nullopt;
  plist_t dictionary = nullptr;
  plist_from_memory(xml.data(), static_cast<std::uint32_t>(xml.size()), &dictionary);
  if (dictionary == nullptr) return std::nullopt;
  std::optional<std::set<std::string>> ids;
  if (plist_t plan = plist_dict_get_item(dictionary, "plan"); plan != nullptr) {
    std::uint64_t length = 0;
    const char* bytes = plist_get_data_ptr(plan, &length);
    auto decoded = decodeReminders(std::string_view(bytes, length));
    if (decoded) {
      ids.emplace();
      for (const Reminder& r : decoded.value()) ids->insert("quorvel." + std::string(r.id()));
    }
  }
  plist_free(dictionary);
  return ids;
}

// Runs that change the centre and the stored plan do not interleave: with many agents at once on
// different inputs, each longer than the limit, the pending requests afterwards are the plan of
// one input (the 64 earliest), and the stored plan is the same; a "clear" among them leaves either
// that or nothing at all.
TEST_F(ConcurrencyEndToEndTest, SynchronizeRunsWithDifferentInputsNeverMix) {
  centerOut({"set-authorization", "authorized"});
  constexpr int kInputs = 5;
  std::vector<std::string> inputs;
  std::vector<std::set<std::string>> plans;
  for (int k = 0; k < kInputs; ++k) {
    std::vector<Reminder> list;
    std::set<std::string> planned;
    for (int j = 0; j < 70; ++j) {
      const std::string id = "in" + std::to_string(k) + "-" + std::to_string(j);
      list.emplace_back(id, "invoice", j, 12, 2024, "Title", "Body", nowMs() + 3'600'000 + j);
      if (j < 64) planned.insert("quorvel." + id);
    }
    inputs.push_back(temp_.file("input" + std::to_string(k) + ".json"));
    testing::writeFileOrDie(inputs.back(), encodeReminders(list));
    plans.push_back(planned);
  }
  auto expectOnePlan = [&](bool emptyAllowed) {
    std::multiset<std::string> pending = listed("pending");
    const std::set<std::string> distinct(pending.begin(), pending.end());
    EXPECT_EQ(distinct.size(), pending.size()) << "no request twice";
    const std::optional<std::set<std::string>> stored = storedPlanIds(home_.settingsPath());
    if (emptyAllowed && distinct.empty()) {
      EXPECT_FALSE(stored.has_value()) << "no plan after a clear";
      return;
    }
    EXPECT_TRUE(std::find(plans.begin(), plans.end(), distinct) != plans.end())
        << distinct.size() << " pending requests that are no input's plan";
    EXPECT_EQ(stored, distinct) << "the stored plan is what is pending";
  };

  std::vector<std::string> words(12, "synchronize");
  std::vector<std::string> runInputs;
  for (std::size_t i = 0; i < words.size(); ++i) runInputs.push_back(inputs[i % kInputs]);
  std::vector<std::string> results = runAtOnce(words, runInputs);
  for (std::size_t i = 0; i < results.size(); ++i) EXPECT_EQ(results[i], "OK") << "run " << i;
  expectOnePlan(false);

  words[3] = words[8] = "clear";
  results = runAtOnce(words, runInputs);
  for (std::size_t i = 0; i < results.size(); ++i) EXPECT_EQ(results[i], "OK") << "run " << i;
  expectOnePlan(true);
}

}  // namespace
}  // namespace quorvel
