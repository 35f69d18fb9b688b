// A notification centre kept in a file of the user's state folder: the stand-in for the
// operating system's notification service on Linux. Pending and delivered notifications, the
// authorisation status, the simulated person's answer to the permission prompt and the user's
// responses last across runs and are shared by every process of the user.
#ifndef QUORVEL_PLATFORM_LOCAL_LOCAL_NOTIFICATION_CENTER_H_
#define QUORVEL_PLATFORM_LOCAL_LOCAL_NOTIFICATION_CENTER_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/host_services.h"
#include "platform/local/center_access.h"
#include "platform/local/center_rules.h"
#include "platform/local/center_state.h"
#include "platform/local/center_store.h"
#include "platform/local/presenter_wakeup.h"
#include "platform/local/response_holder.h"
#include "platform/notification_center.h"

namespace quorvel {

// The centre is its rules (center_rules.h), applied in the accesses of a CenterAccessEngine.
// Behaviour beyond the NotificationCenter contract:
// - Every access locks, reads and (when it changed anything) atomically replaces the state file
//   of CenterStore, so centres in several processes at once lose nothing.
// - At every access, pending requests whose fire time has passed are delivered. The worker thread,
//   once started, also wakes when the next pending request falls due. A request that falls due
//   after this centre's first access is presented to the delegate (will-present) when one is set,
//   and the options it answers are recorded in the delivered entry; requests that were already due
//   at the first access are delivered without being presented.
// - Calls that take a completion (but getNotificationSettings) queue their work for the worker
//   and return at once; the worker applies everything queued in one locked read-modify-write with
//   one write, then runs the completions on the worker thread, in the order of the calls. A change
//   is in the file before its completion runs. The removals work on the calling thread and are in
//   the file when they return (or answer the error that kept them out of it).
// - getNotificationSettings is the exception: it takes no lock, so that no writer (a process
//   stopped while it holds it) can hold up the answer, and answers on the calling thread: with
//   the status that this centre's last access saw in the file (every access sees every change
//   whose completion has run, and none that was not saved), else with the file as it is now
//   (CenterStore::readWithoutLock); a file that cannot be read answers as not determined.
// - Threads: the worker starts with the first call queued for it. Until then setDelegate, the
//   pending list and requestAuthorization make their access on the calling thread when nobody
//   holds the state's lock (their completion, and the delegate, may then be called there, before
//   the call returns), else queue it. Additions are always queued, so that those made together
//   share one write. A run that only reads, or that changes nothing, thus starts no thread. The
//   worker's wake-up for the next fire time is there only once it has started.
// - setNotificationCategories makes no access (a run that only reads writes nothing): the
//   categories go into the state with the next addition that this centre lets in, for the desktop
//   presenter, which offers their actions.
// - The removals with an empty list make no access.
// - Adding fails with UNErrorDomain code 1 unless the status is authorised or provisional, with
//   kCenterStateErrorDomain code kCenterRequestInvalidCode when a string of the request is not
//   valid UTF-8 or the interval is not a number greater than 0, and with code
//   kCenterStateFullCode when the request would grow the state past kMaxCenterStateBytes less
//   kCenterStateHeadroomBytes; the other calls of the same access go on.
// - requestAuthorization asks the simulated person only when the status is not determined:
//   "allow" authorises (granted), "deny" denies (not granted, no error), "never" leaves the
//   completion uncalled. Otherwise it answers granted for authorised and provisional.
// - Once a delegate is set, each access takes the responses that no live centre holds
//   (takeResponses): they stay in the file, marked as held by this centre (ResponseHolder), and
//   once that write is saved they go to the delegate before the completions of that access run.
//   The completion that the delegate calls when it is done with a response removes it from the
//   file before it returns (on the calling thread, waiting for the state's lock); so a response is
//   handed to one centre at a time, and one whose process ends before its delegate completed it
//   goes to the next centre that takes responses. A completion must be called, if at all, while
//   the centre exists.
// - A failure to read or write the state file reaches additions, permission requests, the
//   pending list and the removals as their error; the settings query then answers as for an
//   empty centre. Without a state folder (the user's folders have none) the centre keeps
//   nothing: the removals have nothing to remove and succeed.
// Safe for concurrent access.
class LocalNotificationCenter final : public NotificationCenter {
 public:
  // `stateDirectory` holds the state file; it is created at the first access. An error instead
  // (the user's folders have none) reaches every access as a failure to read the state. `clock`
  // is the wall clock for fire times. `logger` (may be null) is told of a corrupt state file set
  // aside; `presenter`, when given, of the changes that concern the desktop presenter (see
  // CenterStore). `files`, `clock`, `logger` and `presenter` must outlive the centre.
  LocalNotificationCenter(ErrorOr<std::string> stateDirectory, FileSystem& files, Clock& clock,
                          Logger* logger = nullptr, PresenterWakeup* presenter = nullptr);
  // Runs the work still queued, then stops and joins the worker.
  ~LocalNotificationCenter() override;
  LocalNotificationCenter(const LocalNotificationCenter&) = delete;
  LocalNotificationCenter& operator=(const LocalNotificationCenter&) = delete;

  void setDelegate(NotificationCenterDelegate* delegate) override;
  void setNotificationCategories(const std::vector<NotificationCategory>& categories) override;
  void getNotificationSettings(std::function<void(NotificationSettings)> completion) override;
  void requestAuthorization(
      std::uint64_t options,
      std::function<void(bool granted, std::optional<Error> error)> completion) override;
  void getPendingNotificationRequests(
      std::function<void(ErrorOr<std::vector<NotificationRequest>>)> completion) override;
  Status removePendingNotificationRequests(const std::vector<std::string>& identifiers) override;
  Status removeDeliveredNotifications(const std::vector<std::string>& identifiers) override;
  Status removeAllPendingNotificationRequests() override;
  Status removeAllDeliveredNotifications() override;
  void addNotificationRequest(NotificationRequest request,
                              std::function<void(std::optional<Error>)> completion) override;

 private:
  using Operation = CenterAccessEngine::Operation;
  using Place = CenterAccessEngine::Place;

  // What one access found, and hands on once the state is saved.
  struct Access {
    std::vector<StoredNotification> toPresent;
    std::vector<StoredResponse> responses;
    NotificationCenterDelegate* responder = nullptr;  // the delegate that took `responses`
    std::optional<std::int64_t> authorization;        // the status the access saw
  };

  // The operations around the calls of every access: deliveries and the responses first, then
  // what the access saw; once saved, the responses go out before the completions and the
  // notifications are presented after them.
  CenterAccessEngine::Frame frame(Place place);
  // The synchronous removals.
  Status removeNow(std::function<bool(CenterState&)> change);
  // The responses this access takes for `delegate` (none without one), marked as held here.
  std::vector<StoredResponse> takeResponsesFor(CenterState& state,
                                               NotificationCenterDelegate* delegate);
  // The delegate is done with the response `id`: it leaves the file.
  void releaseResponse(const std::string& id);
  void present(const std::vector<StoredNotification>& notifications);
  // Records the options answered for a presented notification in its delivered entry.
  static Operation presentationRecord(const StoredNotification& presented, std::uint64_t options);

  CenterStore store_;
  Clock& clock_;
  std::atomic<NotificationCenterDelegate*> delegate_{nullptr};

  std::mutex mutex_;
  // Guarded by mutex_: the first access's wall-clock time, and the authorisation status that the
  // last access saw in the file.
  std::optional<std::int64_t> firstAccessMs_;
  std::optional<std::int64_t> seenAuthorization_;
  // Guarded by mutex_: the categories registered, for the additions to store.
  std::vector<NotificationCategory> categories_;
  // Worker thread only: the room that the additions of the worker's access under way may fill.
  AdditionRoom room_;
  // This centre's mark on the responses it holds.
  ResponseHolder holder_;
  // Last: destroyed first, so that the work it still runs finds the rest of the centre.
  CenterAccessEngine engine_;
};

}  // namespace quorvel

#endif  // QUORVEL_PLATFORM_LOCAL_LOCAL_NOTIFICATION_CENTER_H_
