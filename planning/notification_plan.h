// Deciding which notification requests to withdraw, keep and add.
#ifndef QUORVEL_PLANNING_NOTIFICATION_PLAN_H_
#define QUORVEL_PLANNING_NOTIFICATION_PLAN_H_

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "model/reminder.h"

namespace quorvel {

// A reminder that the person put off from its notification: its notification is due again at
// `untilMs` (milliseconds since the Unix epoch) instead of at its own time. `reminder` is the
// record that the host planned when the person chose; the snooze holds only while the host sends
// that record unchanged.
struct Snooze {
  Reminder reminder;
  std::int64_t untilMs = 0;
  // Whether its request is in the centre for the snoozed time: false while it has not been added
  // yet, and once the limit has withdrawn it. Only a request that was there can have been shown.
  bool added = true;
  // The response (the person's choice on a shown notification) that made the snooze; empty when
  // not known. The planning does not look at it.
  std::string response = {};

  bool operator==(const Snooze&) const = default;
};

// What a synchronisation does to the notification centre. Ids are bare reminder ids (no request
// prefix).
struct NotificationPlan {
  // Pending requests to withdraw: distinct, in the order of `pending`, each exactly as `pending`
  // spells it. When two spellings of one id (equal under textEqual) are pending, both are here.
  std::vector<std::string> removePending;
  // Delivered notifications to clear: ids that `previous` lists and `reminders` does not,
  // distinct, in the order of `previous`, spelled as `previous` spells them.
  std::vector<std::string> removeDelivered;
  // Reminders to add as new requests, earliest first (ties: by id under textOrder, then in input
  // order).
  std::vector<Reminder> schedule;
  // Reminders that stay as they are, in input order: unchanged pending ones and delivered ones.
  std::vector<Reminder> retained;
  // The snoozes still in effect, in the order of `snoozes`, each as given but with the host's
  // current record; a reminder of `schedule` that is among them is due at their time, not at its
  // own.
  std::vector<Snooze> snoozed;
};

// Plans one synchronisation, a pure function of its arguments; any thread may call it.
//
// `reminders`: the host's list (ids may repeat; for lookups the last occurrence counts).
// `previous`: the plan stored by the last run. `pending`: ids of the pending requests (may repeat).
// `now`: milliseconds since the Unix epoch, the unit of Reminder::scheduledAt.
// `limit`: at most this many of the earliest candidates are selected.
//
// A reminder is a candidate when it is due at or after now - 24 h and either due after `now`,
// pending, absent from `previous`, or listed there with another time. The first `limit` candidates
// (by time, then id) are selected; a selected id that is pending and whose record is equal in
// `previous` and `reminders` is kept, every other pending id is withdrawn, and the other selected
// reminders are scheduled. A reminder that `previous` lists with the same time, that is due and
// not pending counts as delivered and is retained, as are the kept ones.
//
// `snoozes`: the reminders put off from their notification (for an id listed twice, the last
// counts). A snooze is in effect while the host sends its record unchanged (all eight fields equal
// to a reminder of `reminders` with its id) and its notification has not been shown yet: its time
// is after `now`, or its request is still pending, or its request is not in the centre (not
// `added`: a request that the limit withdrew was never shown, whatever its time). A reminder with
// a snooze in effect is a candidate at the snooze's time, whatever its own time and the 24-hour
// window, and is never counted as delivered; it competes for the `limit` like any other
// candidate. Any other snooze ends: the normal rules apply to its reminder.
//
// Ids are compared under textEqual and ordered by textOrder (model/text.h). Times are compared
// exactly. A negative `limit` counts as 0; when now - 24 h is below the smallest 64-bit value, the
// window starts at the smallest value. Cost: one pass over each input, with the earliest `limit`
// candidates kept in a heap (O(n log limit)); each id is normalised at most once.
NotificationPlan notificationPlan(std::span<const Reminder> reminders,
                                  std::span<const Reminder> previous,
                                  std::span<const std::string> pending, std::int64_t now,
                                  std::int64_t limit = 64, std::span<const Snooze> snoozes = {});

}  // namespace quorvel

#endif  // QUORVEL_PLANNING_NOTIFICATION_PLAN_H_
