// Cost of decoding a reminders file and of planning a synchronisation, from 1 000 to 1 000 000
// reminders. Each benchmark reports the time per reminder ("per_reminder") and the fitted
// complexity: both stay flat (O(n)) apart from the selection of the earliest 64, which keeps a
// heap of 64 and so adds only a log 64 factor to the candidates that enter it.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "model/reminder.h"
#include "planning/notification_plan.h"

namespace quorvel {
namespace {

constexpr std::int64_t kNow = 1'798'000'000'000;
constexpr std::int64_t kDayMs = 86'400'000;
constexpr std::int64_t kLimit = 64;

// A deterministic host list with the mix of the benchmark files (bench/generate_reminders.py):
// distinct ids, about a quarter of them not ASCII (some of which need NFC normalisation), times
// from 60 days before kNow to two years after it.
std::vector<Reminder> hostReminders(std::int64_t count) {
  static const char* const kStems[] = {"invoice-",     "bill-",          "vat-q3-",
                                       "payroll-",     "rapprochement-", "année-clôture-",
                                       "Überweisung-", "Τιμολόγιο-",     "請求書-"};
  static const char* const kTitles[] = {"Invoice is due",         "Pay bill",
                                        "VAT return Q3",          "Payroll run",
                                        "Rapprochement bancaire", "Clôture de l'exercice",
                                        "Überweisung prüfen",     "Τιμολόγιο λήγει",
                                        "請求書 の支払期限"};
  static const int kWeights[] = {24, 18, 8, 12, 10, 8, 8, 6, 6};
  std::mt19937_64 random(2041);
  std::discrete_distribution<int> pick(std::begin(kWeights), std::end(kWeights));
  std::uniform_int_distribution<std::int64_t> offset(-60 * kDayMs, 730 * kDayMs);
  std::vector<Reminder> reminders;
  reminders.reserve(static_cast<std::size_t>(count));
  for (std::int64_t i = 0; i < count; ++i) {
    const int kind = pick(random);
    std::string id = kStems[kind] + std::to_string(i);
    std::string title = std::string(kTitles[kind]) + " " + std::to_string(i);
    reminders.emplace_back(std::move(id), "invoice",
                           static_cast<std::int64_t>(random() % 10'000'000),
                           static_cast<std::int64_t>(random() % 40), 2024 + i % 5, std::move(title),
                           "Müller & Söhne GmbH owes 1 250,00 € — due today. Send a reminder or "
                           "record the payment.",
                           kNow + offset(random));
  }
  return reminders;
}

void reportPerReminder(benchmark::State& state) {
  const auto count = state.range(0);
  state.SetComplexityN(count);
  state.SetItemsProcessed(state.iterations() * count);
  state.counters["per_reminder"] =
      benchmark::Counter(static_cast<double>(state.iterations() * count),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// decodeReminders on a buffer it owns, as "synchronize" calls it; the copy of the text that each
// run gives away is made outside the timing.
void BM_DecodeReminders(benchmark::State& state) {
  const std::string json = encodeReminders(hostReminders(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    std::string copy;
    copy.reserve(json.size() + 64);
    copy = json;
    state.ResumeTiming();
    auto decoded = decodeReminders(std::move(copy));
    if (!decoded) state.SkipWithError(decoded.error().description.c_str());
    benchmark::DoNotOptimize(decoded);
    state.PauseTiming();  // releasing the records is not decoding
    decoded = std::vector<Reminder>();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(json.size()));
  reportPerReminder(state);
}

// The first synchronisation: no stored plan, nothing pending.
void BM_NotificationPlanFirstRun(benchmark::State& state) {
  const std::vector<Reminder> reminders = hostReminders(state.range(0));
  for (auto _ : state) {
    NotificationPlan plan = notificationPlan(reminders, {}, {}, kNow, kLimit);
    benchmark::DoNotOptimize(plan);
  }
  reportPerReminder(state);
}

// A later synchronisation with nothing changed: the stored plan and the pending requests are the
// 64 that the first run scheduled, so every lookup finds an entry.
void BM_NotificationPlanSteadyState(benchmark::State& state) {
  const std::vector<Reminder> reminders = hostReminders(state.range(0));
  const NotificationPlan first = notificationPlan(reminders, {}, {}, kNow, kLimit);
  std::vector<std::string> pending;
  for (const Reminder& r : first.schedule) pending.emplace_back(r.id());
  for (auto _ : state) {
    NotificationPlan plan = notificationPlan(reminders, first.schedule, pending, kNow, kLimit);
    benchmark::DoNotOptimize(plan);
  }
  reportPerReminder(state);
}

BENCHMARK(BM_DecodeReminders)
    ->RangeMultiplier(10)
    ->Range(1'000, 1'000'000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
BENCHMARK(BM_NotificationPlanFirstRun)
    ->RangeMultiplier(10)
    ->Range(1'000, 1'000'000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
BENCHMARK(BM_NotificationPlanSteadyState)
    ->RangeMultiplier(10)
    ->Range(1'000, 1'000'000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace
}  // namespace quorvel

BENCHMARK_MAIN();
