#include "planning/notification_plan.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "model/text.h"

namespace quorvel {

namespace {

// What the lists say about one id. Only ids that are pending or listed in `previous` get one; an
// id without one is neither, so the planning needs nothing else about it.
struct IdState {
  const Reminder* previous = nullptr;  // last occurrence in `previous`
  const Reminder* current = nullptr;   // last occurrence in `reminders`
  const Snooze* snooze = nullptr;      // last occurrence in `snoozes`
  // The reminder of `reminders` that the snooze holds for, once one equal to its record is seen.
  const Reminder* snoozedReminder = nullptr;
  bool pending = false;
  bool selected = false;
  bool withdrawn = false;

  bool keptPending() const { return pending && !withdrawn; }
};

struct Candidate {
  std::int64_t scheduledAt;
  std::string_view key;  // NFC form of the id
  std::size_t index;     // in `reminders`; makes the order total, as a stable sort would
};

bool earlier(const Candidate& a, const Candidate& b) {
  if (a.scheduledAt != b.scheduledAt) return a.scheduledAt < b.scheduledAt;
  if (int order = a.key.compare(b.key); order != 0) return order < 0;
  return a.index < b.index;
}

bool sameRecord(const Reminder* a, const Reminder* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return *a == *b;
}

// One planning call, in four phases over the fields below.
class Planner {
 public:
  Planner(std::span<const Reminder> reminders, std::span<const Reminder> previous,
          std::span<const std::string> pending, std::int64_t now, std::int64_t limit,
          std::span<const Snooze> snoozes)
      : reminders_(reminders),
        previous_(previous),
        pending_(pending),
        snoozes_(snoozes),
        now_(now),
        windowStart_(now < std::numeric_limits<std::int64_t>::min() + kDeliveryWindowMs
                         ? std::numeric_limits<std::int64_t>::min()
                         : now - kDeliveryWindowMs),
        maxSelected_(limit <= 0 ? 0 : static_cast<std::uint64_t>(limit)) {}

  NotificationPlan plan() {
    indexPendingAndPrevious();
    scanReminders();
    decideWithdrawals();
    return collect();
  }

 private:
  // Phase 1: the ids that are pending, listed in `previous` or snoozed, by NFC key.
  void indexPendingAndPrevious() {
    ids_.reserve(pending_.size() + previous_.size());
    pendingKeys_.reserve(pending_.size());
    for (const std::string& id : pending_) {
      ids_[pendingKeys_.emplace_back(keys_.key(id))].pending = true;
    }
    previousKeys_.reserve(previous_.size());
    for (const Reminder& r : previous_) {
      ids_[previousKeys_.emplace_back(keys_.key(r.id()))].previous = &r;
    }
    for (const Snooze& snooze : snoozes_) ids_[keys_.key(snooze.reminder.id())].snooze = &snooze;
  }

  // The time a snooze in effect puts `r` at, when one does.
  std::optional<std::int64_t> snoozedAt(IdState& state, const Reminder& r) const {
    if (state.snooze == nullptr) return std::nullopt;
    if (state.snoozedReminder == nullptr) {
      // Not shown yet: due later, still pending, or never (again) in the centre.
      const bool waiting = state.snooze->untilMs > now_ || state.pending || !state.snooze->added;
      if (!waiting || !(state.snooze->reminder == r)) return std::nullopt;
      state.snoozedReminder = &r;
    } else if (state.snoozedReminder != &r && !(*state.snoozedReminder == r)) {
      return std::nullopt;
    }
    return state.snooze->untilMs;
  }

  // Phase 2, one pass over the reminders: the current entries of the known ids, and the earliest
  // candidates. `candidates_` is a heap whose top is the latest of the up to `maxSelected_`
  // earliest candidates seen so far. The NFC key of an id is made only when it is needed: for the
  // lookup when there are known ids, else only for a candidate that may enter the heap, which on
  // a first run spares reading and normalising nearly every id.
  void scanReminders() {
    const bool lookUp = !ids_.empty();
    // How far ahead the lookups read ids: they sit in a large text buffer, one cache miss each.
    constexpr std::size_t kPrefetchDistance = 8;
    for (std::size_t i = 0; i < reminders_.size(); ++i) {
      const Reminder& r = reminders_[i];
      std::string_view key;
      IdState* state = nullptr;
      if (lookUp) {
        if (i + kPrefetchDistance < reminders_.size()) {
          __builtin_prefetch(reminders_[i + kPrefetchDistance].id().data());
        }
        key = keys_.key(r.id());
        state = find(key);
        if (state != nullptr) {
          state->current = &r;
          known_.emplace_back(i, state);
        }
      }
      const std::optional<std::int64_t> snoozed =
          state == nullptr ? std::nullopt : snoozedAt(*state, r);
      const std::int64_t at = snoozed.value_or(r.scheduledAt());
      if (!snoozed && at < windowStart_) continue;
      const bool candidate = snoozed || at > now_ || state == nullptr || state->pending ||
                             state->previous == nullptr || state->previous->scheduledAt() != at;
      if (!candidate) continue;
      const bool full = candidates_.size() >= maxSelected_;
      // A later time than the latest selected one cannot enter, whatever the id.
      if (full && (candidates_.empty() || at > candidates_.front().scheduledAt)) continue;
      if (!lookUp) key = keys_.key(r.id());
      offer(Candidate{at, key, i}, full);
    }
    // The selected candidates, earliest first.
    std::sort_heap(candidates_.begin(), candidates_.end(), earlier);
  }

  void offer(const Candidate& candidate, bool full) {
    if (!full) {
      candidates_.push_back(candidate);
      std::push_heap(candidates_.begin(), candidates_.end(), earlier);
    } else if (earlier(candidate, candidates_.front())) {
      std::pop_heap(candidates_.begin(), candidates_.end(), earlier);
      candidates_.back() = candidate;
      std::push_heap(candidates_.begin(), candidates_.end(), earlier);
    }
  }

  // Phase 3: a pending id stays only when it is selected and its record did not change.
  void decideWithdrawals() {
    for (const Candidate& c : candidates_) {
      if (IdState* state = find(c.key)) state->selected = true;
    }
    for (auto& [key, state] : ids_) {
      if (state.pending) {
        state.withdrawn = !state.selected || !sameRecord(state.previous, state.current);
      }
    }
  }

  // Phase 4: the four lists.
  NotificationPlan collect() {
    NotificationPlan plan;
    for (const Candidate& c : candidates_) {
      IdState* state = find(c.key);
      if (state == nullptr || !state->keptPending()) plan.schedule.push_back(reminders_[c.index]);
    }
    for (const auto& [index, state] : known_) {
      const Reminder& r = reminders_[index];
      const bool delivered = state->snoozedReminder == nullptr && state->previous != nullptr &&
                             !state->pending && state->previous->scheduledAt() == r.scheduledAt() &&
                             now_ >= r.scheduledAt();
      if (state->keptPending() || delivered) plan.retained.push_back(r);
    }

    // Every pending and previous key was entered in phase 1, so these lookups always succeed.
    std::unordered_set<std::string_view> written;
    for (std::size_t i = 0; i < pending_.size(); ++i) {
      const IdState* state = find(pendingKeys_[i]);
      if (state != nullptr && state->withdrawn && written.insert(pending_[i]).second) {
        plan.removePending.push_back(pending_[i]);
      }
    }
    for (const Snooze& snooze : snoozes_) {
      const IdState* state = find(keys_.key(snooze.reminder.id()));
      if (state != nullptr && state->snooze == &snooze && state->snoozedReminder != nullptr) {
        Snooze& kept = plan.snoozed.emplace_back(snooze);
        kept.reminder = *state->snoozedReminder;
      }
    }
    written.clear();
    for (std::size_t i = 0; i < previous_.size(); ++i) {
      const std::string_view id = previous_[i].id();
      const IdState* state = find(previousKeys_[i]);
      if (state != nullptr && state->current == nullptr && written.insert(id).second) {
        plan.removeDelivered.emplace_back(id);
      }
    }
    return plan;
  }

  IdState* find(std::string_view key) {
    if (ids_.empty()) return nullptr;
    auto it = ids_.find(key);
    return it == ids_.end() ? nullptr : &it->second;
  }

  const std::span<const Reminder> reminders_;
  const std::span<const Reminder> previous_;
  const std::span<const std::string> pending_;
  const std::span<const Snooze> snoozes_;
  const std::int64_t now_;
  const std::int64_t windowStart_;
  const std::uint64_t maxSelected_;

  NfcKeys keys_;
  std::unordered_map<std::string_view, IdState> ids_;
  std::vector<std::string_view> pendingKeys_;   // NFC key of each pending id, in order
  std::vector<std::string_view> previousKeys_;  // NFC key of each previous id, in order
  std::vector<Candidate> candidates_;
  std::vector<std::pair<std::size_t, IdState*>> known_;  // reminders with a known id, in order
};

}  // namespace

NotificationPlan notificationPlan(std::span<const Reminder> reminders,
                                  std::span<const Reminder> previous,
                                  std::span<const std::string> pending, std::int64_t now,
                                  std::int64_t limit, std::span<const Snooze> snoozes) {
  return Planner(reminders, previous, pending, now, limit, snoozes).plan();
}

}  // namespace quorvel
