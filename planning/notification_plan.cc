#include "planning/notification_plan.h"

#include <algorithm>
#include <limits>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "model/text.h"

namespace quorvel {

namespace {

constexpr std::int64_t kDeliveryWindowMs = 86'400'000;

// What the lists say about one id. Only ids that are pending or listed in `previous` get one; an
// id without one is neither, so the planning needs nothing else about it.
struct IdState {
  const Reminder* previous = nullptr;  // last occurrence in `previous`
  const Reminder* current = nullptr;   // last occurrence in `reminders`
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

}  // namespace

NotificationPlan notificationPlan(std::span<const Reminder> reminders,
                                  std::span<const Reminder> previous,
                                  std::span<const std::string> pending, std::int64_t now,
                                  std::int64_t limit) {
  const std::int64_t windowStart =
      now < std::numeric_limits<std::int64_t>::min() + kDeliveryWindowMs
          ? std::numeric_limits<std::int64_t>::min()
          : now - kDeliveryWindowMs;
  const std::uint64_t maxSelected = limit <= 0 ? 0 : static_cast<std::uint64_t>(limit);

  NfcKeys keys;
  std::unordered_map<std::string_view, IdState> ids;
  ids.reserve(pending.size() + previous.size());
  auto find = [&ids](std::string_view key) -> IdState* {
    if (ids.empty()) return nullptr;
    auto it = ids.find(key);
    return it == ids.end() ? nullptr : &it->second;
  };

  std::vector<std::string_view> pendingKeys;
  pendingKeys.reserve(pending.size());
  for (const std::string& id : pending) {
    ids[pendingKeys.emplace_back(keys.key(id))].pending = true;
  }
  std::vector<std::string_view> previousKeys;
  previousKeys.reserve(previous.size());
  for (const Reminder& r : previous) {
    ids[previousKeys.emplace_back(keys.key(r.id()))].previous = &r;
  }

  // One pass over the reminders: the current entries of the known ids, and the earliest
  // candidates. `candidates` is a heap whose top is the latest of the up to `maxSelected`
  // earliest candidates seen so far. The NFC key of an id is made only when it is needed: for the
  // lookup when there are known ids, else only for a candidate that may enter the heap, which on
  // a first run spares reading and normalising nearly every id.
  std::vector<Candidate> candidates;
  std::vector<std::pair<std::size_t, IdState*>> known;  // in input order
  const bool lookUp = !ids.empty();
  // How far ahead the lookups read ids: they sit in a large text buffer, one cache miss each.
  constexpr std::size_t kPrefetchDistance = 8;
  for (std::size_t i = 0; i < reminders.size(); ++i) {
    const Reminder& r = reminders[i];
    std::string_view key;
    IdState* state = nullptr;
    if (lookUp) {
      if (i + kPrefetchDistance < reminders.size()) {
        __builtin_prefetch(reminders[i + kPrefetchDistance].id().data());
      }
      key = keys.key(r.id());
      state = find(key);
      if (state != nullptr) {
        state->current = &r;
        known.emplace_back(i, state);
      }
    }
    const std::int64_t at = r.scheduledAt();
    if (at < windowStart) continue;
    if (at > now || state == nullptr || state->pending || state->previous == nullptr ||
        state->previous->scheduledAt() != at) {
      const bool full = candidates.size() >= maxSelected;
      // A later time than the latest selected one cannot enter, whatever the id.
      if (full && (candidates.empty() || at > candidates.front().scheduledAt)) continue;
      if (!lookUp) key = keys.key(r.id());
      Candidate candidate{at, key, i};
      if (!full) {
        candidates.push_back(candidate);
        std::push_heap(candidates.begin(), candidates.end(), earlier);
      } else if (earlier(candidate, candidates.front())) {
        std::pop_heap(candidates.begin(), candidates.end(), earlier);
        candidates.back() = candidate;
        std::push_heap(candidates.begin(), candidates.end(), earlier);
      }
    }
  }
  // The selected candidates, earliest first.
  std::sort_heap(candidates.begin(), candidates.end(), earlier);
  for (const Candidate& c : candidates) {
    if (IdState* state = find(c.key)) state->selected = true;
  }

  for (auto& [key, state] : ids) {
    if (state.pending)
      state.withdrawn = !state.selected || !sameRecord(state.previous, state.current);
  }

  NotificationPlan plan;
  for (const Candidate& c : candidates) {
    IdState* state = find(c.key);
    if (state == nullptr || !state->keptPending()) plan.schedule.push_back(reminders[c.index]);
  }
  for (const auto& [index, state] : known) {
    const Reminder& r = reminders[index];
    bool delivered = state->previous != nullptr && !state->pending &&
                     state->previous->scheduledAt() == r.scheduledAt() && now >= r.scheduledAt();
    if (state->keptPending() || delivered) plan.retained.push_back(r);
  }

  std::unordered_set<std::string_view> written;
  for (std::size_t i = 0; i < pending.size(); ++i) {
    // Every pending and previous key was entered above, so the lookups below always succeed.
    const IdState* state = find(pendingKeys[i]);
    if (state != nullptr && state->withdrawn && written.insert(pending[i]).second) {
      plan.removePending.push_back(pending[i]);
    }
  }
  written.clear();
  for (std::size_t i = 0; i < previous.size(); ++i) {
    std::string_view id = previous[i].id();
    const IdState* state = find(previousKeys[i]);
    if (state != nullptr && state->current == nullptr && written.insert(id).second) {
      plan.removeDelivered.emplace_back(id);
    }
  }
  return plan;
}

}  // namespace quorvel
