// Shared fakes of the platform interfaces. Each one is safe for concurrent access unless it says
// otherwise, so tests can answer from many threads.
#ifndef QUORVEL_TESTS_SUPPORT_FAKES_H_
#define QUORVEL_TESTS_SUPPORT_FAKES_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/host_services.h"
#include "platform/notification_center.h"

namespace quorvel::testing {

// A wall clock that reads what the test sets. Any thread.
class SettableClock final : public Clock {
 public:
  explicit SettableClock(double secondsSinceEpoch = 1'700'000'000.0)
      : seconds_(secondsSinceEpoch) {}

  double secondsSinceEpoch() override { return seconds_.load(); }
  // Local time is UTC.
  std::int64_t nextDayAtLocalTimeMs(std::int64_t nowMs, int hour, int minute) override {
    constexpr std::int64_t kDayMs = 86'400'000;
    const std::int64_t day = nowMs / kDayMs - (nowMs % kDayMs < 0 ? 1 : 0);
    return (day + 1) * kDayMs + (hour * 60 + minute) * 60'000;
  }
  void set(double secondsSinceEpoch) { seconds_.store(secondsSinceEpoch); }
  void advance(double seconds) {
    double current = seconds_.load();
    while (!seconds_.compare_exchange_weak(current, current + seconds)) {
    }
  }

 private:
  std::atomic<double> seconds_;
};

// A main queue with virtual time that also drives its wall clock. Tasks run only when the test
// calls runUntilIdle() or fastForwardBy(), on the test's thread. terminate() drops every queued
// task and ignores later posts, as the real queue ends the process.
class FakeMainQueue final : public MainQueue {
 public:
  explicit FakeMainQueue(double wallClockStart = 1'700'000'000.0) : clock_(wallClockStart) {}

  void post(std::function<void()> task) override;
  void postDelayed(double seconds, std::function<void()> task) override;
  void terminate() override;

  // The wall clock: it moves with the virtual time, and the test may also set it.
  SettableClock& clock() { return clock_; }

  // Runs every task that is due at the current virtual time, including those they post.
  void runUntilIdle();
  // Advances virtual time by `seconds`, running each task when its due time is reached.
  void fastForwardBy(double seconds);

  double elapsed() const;
  bool terminated() const;
  // Virtual time at which terminate() was called. REQUIRES: terminated().
  double terminatedAt() const;
  std::size_t pendingTaskCount() const;

 private:
  struct Task {
    double due;
    std::uint64_t sequence;
    std::function<void()> run;
  };
  bool popDue(double until, Task& task);
  // Moves the virtual time and the clock forward to `until`. REQUIRES: mutex_ held.
  void advanceLocked(double until);

  mutable std::mutex mutex_;
  std::vector<Task> tasks_;
  std::uint64_t nextSequence_ = 0;
  double now_ = 0;
  SettableClock clock_;
  bool terminated_ = false;
  double terminatedAt_ = 0;
};

// A settings store in memory that keeps the types of its values.
class InMemorySettingsStore final : public SettingsStore {
 public:
  struct Data {
    std::string bytes;
    bool operator==(const Data&) const = default;
  };
  using Value = std::variant<std::string, Data>;

  std::optional<std::string> stringForKey(std::string_view key) override;
  std::optional<std::string> dataForKey(std::string_view key) override;
  Status setString(std::string_view key, std::string_view value) override;
  Status setData(std::string_view key, std::string_view bytes) override;
  Status removeObject(std::string_view key) override;

  // When set, every change fails (as with a full disk) and changes nothing.
  void setChangesFail(bool fail);

  bool has(std::string_view key) const;
  std::optional<Value> value(std::string_view key) const;
  // Every change in order, e.g. "setString launcher", "setData plan", "remove plan".
  std::vector<std::string> changes() const;

 private:
  mutable std::mutex mutex_;
  Status failedChange(std::string_view key);

  std::map<std::string, Value, std::less<>> values_;
  std::vector<std::string> changes_;
  bool changesFail_ = false;
};

// The run lock of one process's view: free, held by this or another run, or unusable. Hands out
// one lock at a time, as the real one does across processes.
class FakeRunLock final : public RunLock {
 public:
  ErrorOr<std::unique_ptr<FileLock>> tryLock() override;

  // Another run holds the lock (true) or has released it (false).
  void setHeldElsewhere(bool held);
  // Every tryLock fails with this error from now on (none: usable again).
  void setFailure(std::optional<Error> failure);
  // Whether a lock handed out by tryLock is held at the moment.
  bool held() const;
  int attempts() const;

 private:
  class Held;
  mutable std::mutex mutex_;
  bool heldElsewhere_ = false;
  bool held_ = false;
  int attempts_ = 0;
  std::optional<Error> failure_;
};

// Keeps every line, debug lines too when debug is on (off by default). Any thread.
class RecordingLogger final : public Logger {
 public:
  struct Line {
    LogLevel level;
    std::string message;
  };
  void log(LogLevel level, std::string_view message) override;
  bool debugEnabled() override;
  void flush(double seconds) override;

  void setDebugEnabled(bool enabled);
  std::vector<Line> lines() const;
  // Every line's message, one per line, for searching in assertions.
  std::string text() const;
  // The lines whose message contains `part`.
  std::vector<Line> linesContaining(std::string_view part) const;
  // How often flush() was called.
  int flushes() const;

 private:
  mutable std::mutex mutex_;
  std::vector<Line> lines_;
  bool debug_ = false;
  int flushes_ = 0;
};

// A backstop that keeps what it was armed with; the test fires it.
class FakeBackstop final : public Backstop {
 public:
  struct Deadline {
    double seconds;
    std::function<void()> lastWords;
  };
  void endAfter(double seconds, std::function<void()> lastWords) override;

  // Every call of endAfter, in order (also those a real backstop would ignore).
  std::vector<double> armedSeconds() const;
  // Runs the last words of the earliest deadline, as the real backstop does before the end.
  // REQUIRES: armed at least once.
  void fire();

 private:
  mutable std::mutex mutex_;
  std::vector<Deadline> deadlines_;
};

struct ProcessRun {
  std::string program;
  std::vector<std::string> arguments;
  bool operator==(const ProcessRun&) const = default;
};

// Records every run instead of starting a process.
class RecordingProcessRunner final : public ProcessRunner {
 public:
  ProcessOutcome runAndWait(const std::string& program, const std::vector<std::string>& arguments,
                            double timeLimitSeconds) override;

  std::vector<ProcessRun> runs() const;
  // The time limit of each run, in order.
  std::vector<double> timeLimits() const;
  // When set, every run fails to start (as when the program does not exist).
  void setStartFails(bool fails);
  // The exit status every run that starts reports (0 unless set).
  void setExitStatus(int status);
  // What every run that starts printed ("" unless set).
  void setOutput(std::string output);
  // When set, every run that starts is still running at its time limit and is ended then.
  void setTimesOut(bool timesOut);
  // Called during each run (also failing ones), before it returns.
  void setOnRun(std::function<void(const ProcessRun&)> onRun);

 private:
  mutable std::mutex mutex_;
  std::vector<ProcessRun> runs_;
  std::vector<double> timeLimits_;
  bool startFails_ = false;
  int exitStatus_ = 0;
  std::string output_;
  bool timesOut_ = false;
  std::function<void(const ProcessRun&)> onRun_;
};

// Records every URL it is asked to open.
class RecordingWorkspace final : public Workspace {
 public:
  bool openURL(const std::string& url) override;
  std::vector<std::string> urls() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> urls_;
};

// A notification centre that records every call and keeps each completion until the test runs
// it, when, where (on any thread) and with what it chooses.
class FakeNotificationCenter final : public NotificationCenter {
 public:
  // One call, in order of arrival. `kind` is the operation's name: "setDelegate",
  // "setNotificationCategories", "getNotificationSettings", "requestAuthorization",
  // "getPendingNotificationRequests",
  // "removePendingNotificationRequests", "removeDeliveredNotifications",
  // "removeAllPendingNotificationRequests", "removeAllDeliveredNotifications",
  // "addNotificationRequest".
  struct Call {
    std::string kind;
    std::vector<std::string> identifiers;        // removals
    std::optional<NotificationRequest> request;  // additions
    std::uint64_t options = 0;                   // requestAuthorization
  };

  void setDelegate(NotificationCenterDelegate* delegate) override;
  void setNotificationCategories(const std::vector<NotificationCategory>& categories) override;
  void getNotificationSettings(std::function<void(NotificationSettings)> completion) override;
  void requestAuthorization(
      std::uint64_t options,
      std::function<void(bool granted, std::optional<Error> error)> completion) override;
  void getPendingNotificationRequests(
      std::function<void(ErrorOr<std::vector<NotificationRequest>>)> completion) override;
  // Each removal answers what setRemovalFailure chose (OK unless set).
  Status removePendingNotificationRequests(const std::vector<std::string>& identifiers) override;
  Status removeDeliveredNotifications(const std::vector<std::string>& identifiers) override;
  Status removeAllPendingNotificationRequests() override;
  Status removeAllDeliveredNotifications() override;
  void addNotificationRequest(NotificationRequest request,
                              std::function<void(std::optional<Error>)> completion) override;

  std::vector<Call> calls() const;
  std::vector<std::string> callKinds() const;
  NotificationCenterDelegate* delegate() const;
  // The categories last registered.
  std::vector<NotificationCategory> categories() const;

  // The completions not yet run, taken out of the fake (each may be run once, on any thread).
  std::vector<std::function<void(NotificationSettings)>> takeSettingsCompletions();
  std::vector<std::function<void(bool, std::optional<Error>)>> takeAuthorizationCompletions();
  std::vector<std::function<void(ErrorOr<std::vector<NotificationRequest>>)>>
  takePendingCompletions();
  // The removals of this kind ("removePendingNotificationRequests", ...) answer `failure` from
  // now on; none: OK.
  void setRemovalFailure(const std::string& kind, std::optional<Error> failure);
  struct Addition {
    NotificationRequest request;
    std::function<void(std::optional<Error>)> completion;
  };
  std::vector<Addition> takeAdditions();

 private:
  mutable std::mutex mutex_;
  NotificationCenterDelegate* delegate_ = nullptr;
  std::vector<Call> calls_;
  std::vector<NotificationCategory> categories_;
  std::vector<std::function<void(NotificationSettings)>> settings_;
  std::vector<std::function<void(bool, std::optional<Error>)>> authorizations_;
  std::vector<std::function<void(ErrorOr<std::vector<NotificationRequest>>)>> pending_;
  std::map<std::string, Error> removalFailures_;
  Status removal(const char* kind, std::vector<std::string> identifiers);
  std::vector<Addition> additions_;
};

}  // namespace quorvel::testing

#endif  // QUORVEL_TESTS_SUPPORT_FAKES_H_
