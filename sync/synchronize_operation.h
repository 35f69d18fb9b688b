// The "synchronize" operation: mirrors the host's reminders into scheduled notifications and
// stores what it planned, for the next run to compare with.
#ifndef QUORVEL_SYNC_SYNCHRONIZE_OPERATION_H_
#define QUORVEL_SYNC_SYNCHRONIZE_OPERATION_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "model/reminder.h"
#include "planning/notification_plan.h"
#include "platform/background_refresh.h"
#include "platform/host_services.h"
#include "platform/notification_center.h"

namespace quorvel {

// Settings key of the stored plan: the reminders the agent holds to be in the centre, as JSON.
inline constexpr const char* kPlanKey = "plan";
// Most notifications planned at a time.
inline constexpr std::int64_t kScheduleLimit = 64;
// Largest reminders file read: 512 MiB, more than two million reminders of ordinary size. It
// bounds the memory that decoding takes (a few times the file's size).
inline constexpr std::uintmax_t kMaxInputBytes = std::uintmax_t{512} << 20;

// The plan that the last run stored: none when the key is absent or not data; a plan that does not
// decode counts as none, and is logged.
std::vector<Reminder> readStoredPlan(SettingsStore& settings, Logger& logger);

// How a run ended; the agent words its result from it.
struct SynchronizeOutcome {
  enum class Result {
    kSynchronized,   // every addition succeeded and the plan is stored
    kPartlyApplied,  // an addition, or the clearing of the delivered notifications, failed; the
                     // rest was applied and stored
    kInputRefused,   // the input file could not be read or decoded; nothing changed
    kRunLockFailed,  // the run lock could not be used; the centre and the plan are unchanged
    kCenterFailed,   // the centre's pending requests could not be listed or withdrawn; the
                     // centre and the plan are unchanged
    kPlanNotStored,  // the centre was changed, but the new plan could not be stored
  };
  // What the run did to the centre, for the log: what succeeded, never what was only tried.
  struct Counts {
    std::int64_t kept = 0;       // planned before and left pending as they were
    std::int64_t withdrawn = 0;  // pending requests removed
    std::int64_t cleared = 0;    // delivered notifications removed
    std::int64_t added = 0;      // additions that succeeded
    std::int64_t failed = 0;     // additions that failed
    bool operator==(const Counts&) const = default;
  };
  Result result = Result::kSynchronized;
  std::string error;  // what was wrong, for a person: every result but kSynchronized (for
                      // kPartlyApplied, what failed: the clearing, how many additions and the
                      // first failure)
  Counts counts;
};

// One run of the operation. The steps, in order:
// 1. run(): reads and decodes the input file on the main thread; a failure is reported as
//    kInputRefused with the error's description, and nothing changes.
// 2. synchronize(): installs the background refresh job, takes the user's run lock (waiting while
//    another run holds it), reads the stored plan and the stored snoozes (sync/snooze.h; a plan
//    that does not decode counts as none, and so does each snooze that does not) and lists the
//    centre's pending requests.
// 3. On the thread on which the centre answers: plans with notificationPlan and the limit (a
//    pending request of the agent's whose category is not the reminder category, as an older
//    agent added them, counts as not planned, so that it is withdrawn and added again with the
//    category, once; logged), withdraws the pending requests and clears the delivered
//    notifications that the plan names, and adds one request per scheduled reminder, all at
//    once. A pending list that the centre could not give, or a withdrawal that it could not make,
//    ends the run there (kCenterFailed): nothing was changed, and the stored plan stays as it
//    was. Delivered notifications that could not be cleared stay in the new plan, so that the
//    next run clears them.
// 4. On the main queue once every addition has answered: stores the retained reminders, the
//    added ones and the uncleared ones as the new plan (one entry per id, ids compared under
//    NFC, listed by id so that the same reminders give the same bytes) and the snoozes still in
//    effect (a reminder scheduled under one is due at its time; each marked added when its
//    request was kept pending or added in this run), releases the run lock and reports.
// Reports exactly once through `report`, on the main thread. Everything handed in
// must outlive the run's completions (in the agent they live until the process ends).
class SynchronizeOperation {
 public:
  using Report = std::function<void(SynchronizeOutcome outcome)>;

  SynchronizeOperation(NotificationCenter& center, HostServices services,
                       BackgroundRefresh& refresh, Report report);

  // Step 1, then the rest. `inputPath` is taken from the working folder when relative.
  // REQUIRES: main thread, called once.
  void run(const std::string& inputPath);
  // Steps 2 to 4 with reminders already decoded. REQUIRES: main thread, called once.
  void synchronize(std::vector<Reminder> reminders);

 private:
  struct Additions;
  // What the run plans from: the host's reminders, the stored plan and the stored snoozes.
  struct Input {
    std::vector<Reminder> reminders;
    std::vector<Reminder> previous;
    std::vector<Snooze> snoozes;
    // Whether the settings hold the snoozes' key (also with a value that does not decode).
    bool snoozesStored = false;
  };

  void applyPlan(const Input& input, const std::vector<NotificationRequest>& pending);
  // Reports kCenterFailed from the main queue, with the run lock released. Any thread.
  void reportCenterFailure(std::string what, const Error& why);
  void storePlan(const Additions& additions);
  void logPlan(const NotificationPlan& plan);

  NotificationCenter& center_;
  HostServices services_;
  BackgroundRefresh& refresh_;
  Report report_;
  std::unique_ptr<FileLock> runLock_;  // main thread only
  SynchronizeOutcome::Counts counts_;  // main thread only
};

}  // namespace quorvel

#endif  // QUORVEL_SYNC_SYNCHRONIZE_OPERATION_H_
