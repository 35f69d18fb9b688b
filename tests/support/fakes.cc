/*
 * Implements the shared fakes, each keeping its state behind its own mutex. The main queue holds
 * posted tasks in a list and runs them only when the test pumps it, moving its virtual time and
 * its settable clock together to each task's due time. The settings store, process runner,
 * workspace, notification centre, run lock, logger and backstop record what they are asked and
 * answer from values the test configured beforehand. Callbacks (queued tasks, onRun, last words)
 * run after the lock is released, so they may call back into the same fake.
 */
#include "tests/support/fakes.h"

#include <algorithm>
#include <utility>

namespace quorvel::testing {

// ---- FakeMainQueue ----

void FakeMainQueue::post(std::function<void()> task) { postDelayed(0, std::move(task)); }

// The due time is the virtual now plus the delay, with negative delays clamped to zero so nothing
// lands in the past. The sequence number orders tasks due at the same moment by posting order.
// After terminate() posts are dropped silently.
void FakeMainQueue::postDelayed(double seconds, std::function<void()> task) {
  std::lock_guard lock(mutex_);
  if (terminated_) return;
  tasks_.push_back(Task{now_ + std::max(0.0, seconds), nextSequence_++, std::move(task)});
}

void FakeMainQueue::terminate() {
  std::lock_guard lock(mutex_);
  // Repeated calls keep the first terminatedAt_.
  if (terminated_) return;
  terminated_ = true;
  terminatedAt_ = now_;
  tasks_.clear();
}

// Scans linearly for the earliest due task, breaking ties by sequence, and yields it only if it is
// due by `until`. Virtual time moves to that task's due time before it runs, so a delay it posts
// counts from there. Example: now 0, tasks due at 1 and 3, fastForwardBy(2): the task due at 1
// runs at now 1, the one due at 3 stays, then time advances to 2.
bool FakeMainQueue::popDue(double until, Task& task) {
  std::lock_guard lock(mutex_);
  if (terminated_ || tasks_.empty()) return false;
  auto earliest = std::min_element(tasks_.begin(), tasks_.end(), [](const Task& a, const Task& b) {
    return a.due != b.due ? a.due < b.due : a.sequence < b.sequence;
  });
  if (earliest->due > until) return false;
  task = std::move(*earliest);
  tasks_.erase(earliest);
  advanceLocked(task.due);
  return true;
}

// `until` is fixed at the starting time, so tasks posted during the run with zero delay still run,
// but those with a positive delay wait and time never moves here.
void FakeMainQueue::runUntilIdle() {
  double until;
  {
    std::lock_guard lock(mutex_);
    until = now_;
  }
  Task task;
  while (popDue(until, task)) task.run();
}

void FakeMainQueue::fastForwardBy(double seconds) {
  double until;
  {
    std::lock_guard lock(mutex_);
    until = now_ + seconds;
  }
  Task task;
  while (popDue(until, task)) task.run();
  std::lock_guard lock(mutex_);
  // After termination, time stays where the last task left it instead of jumping to `until`.
  if (!terminated_) advanceLocked(until);
}

// Never moves backwards. The clock is advanced by the same delta rather than set, so an offset the
// test applied through clock().set() is kept.
void FakeMainQueue::advanceLocked(double until) {
  if (until <= now_) return;
  clock_.advance(until - now_);
  now_ = until;
}

double FakeMainQueue::elapsed() const {
  std::lock_guard lock(mutex_);
  return now_;
}

bool FakeMainQueue::terminated() const {
  std::lock_guard lock(mutex_);
  return terminated_;
}

double FakeMainQueue::terminatedAt() const {
  std::lock_guard lock(mutex_);
  return terminatedAt_;
}

std::size_t FakeMainQueue::pendingTaskCount() const {
  std::lock_guard lock(mutex_);
  return tasks_.size();
}

// ---- InMemorySettingsStore ----

std::optional<std::string> InMemorySettingsStore::stringForKey(std::string_view key) {
  std::lock_guard lock(mutex_);
  auto it = values_.find(key);
  // Values keep their type: a key holding Data reads as absent here, and a string key reads as
  // absent through dataForKey.
  if (it == values_.end() || !std::holds_alternative<std::string>(it->second)) return std::nullopt;
  return std::get<std::string>(it->second);
}

std::optional<std::string> InMemorySettingsStore::dataForKey(std::string_view key) {
  std::lock_guard lock(mutex_);
  auto it = values_.find(key);
  if (it == values_.end() || !std::holds_alternative<Data>(it->second)) return std::nullopt;
  return std::get<Data>(it->second).bytes;
}

Status InMemorySettingsStore::setString(std::string_view key, std::string_view value) {
  std::lock_guard lock(mutex_);
  // A failing change leaves the stored value untouched, but it is still logged as "failed <key>".
  if (changesFail_) return failedChange(key);
  values_.insert_or_assign(std::string(key), Value(std::string(value)));
  changes_.push_back("setString " + std::string(key));
  return Status::Ok();
}

Status InMemorySettingsStore::setData(std::string_view key, std::string_view bytes) {
  std::lock_guard lock(mutex_);
  if (changesFail_) return failedChange(key);
  values_.insert_or_assign(std::string(key), Value(Data{std::string(bytes)}));
  changes_.push_back("setData " + std::string(key));
  return Status::Ok();
}

Status InMemorySettingsStore::removeObject(std::string_view key) {
  std::lock_guard lock(mutex_);
  if (changesFail_) return failedChange(key);
  // Removing a missing key still succeeds and is logged as a change.
  if (auto it = values_.find(key); it != values_.end()) values_.erase(it);
  changes_.push_back("remove " + std::string(key));
  return Status::Ok();
}

void InMemorySettingsStore::setChangesFail(bool fail) {
  std::lock_guard lock(mutex_);
  changesFail_ = fail;
}

// Called with mutex_ already held by the changing method. It records the failure and returns a
// POSIX-domain error naming the key.
Status InMemorySettingsStore::failedChange(std::string_view key) {
  changes_.push_back("failed " + std::string(key));
  return Error{kPosixErrorDomain, 28, "cannot store \"" + std::string(key) + "\": disk full"};
}

bool InMemorySettingsStore::has(std::string_view key) const {
  std::lock_guard lock(mutex_);
  return values_.find(key) != values_.end();
}

std::optional<InMemorySettingsStore::Value> InMemorySettingsStore::value(
    std::string_view key) const {
  std::lock_guard lock(mutex_);
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> InMemorySettingsStore::changes() const {
  std::lock_guard lock(mutex_);
  return changes_;
}

// ---- RecordingProcessRunner ----

ProcessOutcome RecordingProcessRunner::runAndWait(const std::string& program,
                                                  const std::vector<std::string>& arguments,
                                                  double timeLimitSeconds) {
  // The configuration is copied under the lock, and onRun is called after the lock is released. A
  // callback that reconfigures the runner therefore affects later runs only, not this one.
  ProcessRun run{program, arguments};
  std::function<void(const ProcessRun&)> onRun;
  ProcessOutcome outcome;
  bool fails;
  bool timesOut;
  {
    std::lock_guard lock(mutex_);
    runs_.push_back(run);
    timeLimits_.push_back(timeLimitSeconds);
    onRun = onRun_;
    fails = startFails_;
    timesOut = timesOut_;
    outcome.status = exitStatus_;
    outcome.output = output_;
  }
  if (onRun) onRun(run);
  // A start failure is checked first, so it wins when both flags are set; it also discards the
  // configured output. A timeout keeps the output but replaces the exit status with an error and
  // sets timedOut.
  if (fails) {
    outcome.status =
        Error{kPosixErrorDomain, 2, "cannot run " + program + ": No such file or directory"};
    outcome.output.clear();
  } else if (timesOut) {
    outcome.timedOut = true;
    outcome.status =
        Error{kPosixErrorDomain, 110, program + " did not end within 10 s and was ended"};
  }
  return outcome;
}

std::vector<double> RecordingProcessRunner::timeLimits() const {
  std::lock_guard lock(mutex_);
  return timeLimits_;
}

void RecordingProcessRunner::setOutput(std::string output) {
  std::lock_guard lock(mutex_);
  output_ = std::move(output);
}

void RecordingProcessRunner::setTimesOut(bool timesOut) {
  std::lock_guard lock(mutex_);
  timesOut_ = timesOut;
}

std::vector<ProcessRun> RecordingProcessRunner::runs() const {
  std::lock_guard lock(mutex_);
  return runs_;
}

void RecordingProcessRunner::setStartFails(bool fails) {
  std::lock_guard lock(mutex_);
  startFails_ = fails;
}

void RecordingProcessRunner::setExitStatus(int status) {
  std::lock_guard lock(mutex_);
  exitStatus_ = status;
}

void RecordingProcessRunner::setOnRun(std::function<void(const ProcessRun&)> onRun) {
  std::lock_guard lock(mutex_);
  onRun_ = std::move(onRun);
}

// ---- RecordingWorkspace ----

bool RecordingWorkspace::openURL(const std::string& url) {
  std::lock_guard lock(mutex_);
  urls_.push_back(url);
  // Always reports success.
  return true;
}

std::vector<std::string> RecordingWorkspace::urls() const {
  std::lock_guard lock(mutex_);
  return urls_;
}

// ---- FakeNotificationCenter ----

void FakeNotificationCenter::setDelegate(NotificationCenterDelegate* delegate) {
  std::lock_guard lock(mutex_);
  delegate_ = delegate;
  // Only the field matching the kind is filled: identifiers for removals, the request for
  // additions, options for requestAuthorization.
  calls_.push_back({"setDelegate", {}, std::nullopt, 0});
}

void FakeNotificationCenter::setNotificationCategories(
    const std::vector<NotificationCategory>& categories) {
  std::lock_guard lock(mutex_);
  calls_.push_back({"setNotificationCategories", {}, std::nullopt, 0});
  categories_ = categories;
}

std::vector<NotificationCategory> FakeNotificationCenter::categories() const {
  std::lock_guard lock(mutex_);
  return categories_;
}

void FakeNotificationCenter::getNotificationSettings(
    std::function<void(NotificationSettings)> completion) {
  std::lock_guard lock(mutex_);
  calls_.push_back({"getNotificationSettings", {}, std::nullopt, 0});
  // The completion is only stored here; it runs only when the test takes it and calls it.
  settings_.push_back(std::move(completion));
}

void FakeNotificationCenter::requestAuthorization(
    std::uint64_t options, std::function<void(bool, std::optional<Error>)> completion) {
  std::lock_guard lock(mutex_);
  calls_.push_back({"requestAuthorization", {}, std::nullopt, options});
  authorizations_.push_back(std::move(completion));
}

void FakeNotificationCenter::getPendingNotificationRequests(
    std::function<void(ErrorOr<std::vector<NotificationRequest>>)> completion) {
  std::lock_guard lock(mutex_);
  calls_.push_back({"getPendingNotificationRequests", {}, std::nullopt, 0});
  pending_.push_back(std::move(completion));
}

// The call is recorded before the configured failure is looked up, so failing removals still
// appear in calls().
Status FakeNotificationCenter::removal(const char* kind, std::vector<std::string> identifiers) {
  std::lock_guard lock(mutex_);
  calls_.push_back({kind, std::move(identifiers), std::nullopt, 0});
  auto failure = removalFailures_.find(kind);
  if (failure != removalFailures_.end()) return failure->second;
  return Status::Ok();
}

Status FakeNotificationCenter::removePendingNotificationRequests(
    const std::vector<std::string>& identifiers) {
  return removal("removePendingNotificationRequests", identifiers);
}

Status FakeNotificationCenter::removeDeliveredNotifications(
    const std::vector<std::string>& identifiers) {
  return removal("removeDeliveredNotifications", identifiers);
}

Status FakeNotificationCenter::removeAllPendingNotificationRequests() {
  return removal("removeAllPendingNotificationRequests", {});
}

Status FakeNotificationCenter::removeAllDeliveredNotifications() {
  return removal("removeAllDeliveredNotifications", {});
}

void FakeNotificationCenter::setRemovalFailure(const std::string& kind,
                                               std::optional<Error> failure) {
  std::lock_guard lock(mutex_);
  if (failure) {
    // A later failure for the same kind replaces the earlier one.
    removalFailures_.insert_or_assign(kind, *failure);
  } else {
    removalFailures_.erase(kind);
  }
}

void FakeNotificationCenter::addNotificationRequest(
    NotificationRequest request, std::function<void(std::optional<Error>)> completion) {
  std::lock_guard lock(mutex_);
  calls_.push_back({"addNotificationRequest", {}, request, 0});
  additions_.push_back({std::move(request), std::move(completion)});
}

std::vector<FakeNotificationCenter::Call> FakeNotificationCenter::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<std::string> FakeNotificationCenter::callKinds() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> kinds;
  for (const auto& call : calls_) kinds.push_back(call.kind);
  return kinds;
}

NotificationCenterDelegate* FakeNotificationCenter::delegate() const {
  std::lock_guard lock(mutex_);
  return delegate_;
}

std::vector<std::function<void(NotificationSettings)>>
FakeNotificationCenter::takeSettingsCompletions() {
  std::lock_guard lock(mutex_);
  // std::exchange hands over the queued completions and leaves the list empty, so each completion
  // is taken once and later requests queue afresh.
  return std::exchange(settings_, {});
}

std::vector<std::function<void(bool, std::optional<Error>)>>
FakeNotificationCenter::takeAuthorizationCompletions() {
  std::lock_guard lock(mutex_);
  return std::exchange(authorizations_, {});
}

std::vector<std::function<void(ErrorOr<std::vector<NotificationRequest>>)>>
FakeNotificationCenter::takePendingCompletions() {
  std::lock_guard lock(mutex_);
  return std::exchange(pending_, {});
}

std::vector<FakeNotificationCenter::Addition> FakeNotificationCenter::takeAdditions() {
  std::lock_guard lock(mutex_);
  return std::exchange(additions_, {});
}

// ---- FakeRunLock ----

class FakeRunLock::Held final : public FileLock {
 public:
  // Keeps a reference to the owning FakeRunLock, which must outlive it. Destroying it frees the
  // lock for the next tryLock.
  explicit Held(FakeRunLock& owner) : owner_(owner) {}
  ~Held() override {
    std::lock_guard lock(owner_.mutex_);
    owner_.held_ = false;
  }

 private:
  FakeRunLock& owner_;
};

// Every attempt is counted, failing ones too. A configured failure wins over a busy lock. When the
// lock is busy the result is OK with a null pointer. Only one Held exists at a time because held_
// is set before it is handed out.
ErrorOr<std::unique_ptr<FileLock>> FakeRunLock::tryLock() {
  std::lock_guard lock(mutex_);
  ++attempts_;
  if (failure_) return *failure_;
  if (heldElsewhere_ || held_) return std::unique_ptr<FileLock>();
  held_ = true;
  return std::unique_ptr<FileLock>(std::make_unique<Held>(*this));
}

void FakeRunLock::setHeldElsewhere(bool held) {
  std::lock_guard lock(mutex_);
  heldElsewhere_ = held;
}

void FakeRunLock::setFailure(std::optional<Error> failure) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(failure);
}

bool FakeRunLock::held() const {
  std::lock_guard lock(mutex_);
  return held_;
}

int FakeRunLock::attempts() const {
  std::lock_guard lock(mutex_);
  return attempts_;
}

void RecordingLogger::log(LogLevel level, std::string_view message) {
  std::lock_guard lock(mutex_);
  // Debug lines arriving while debug is off are dropped, so turning it on later does not bring
  // them back.
  if (level == LogLevel::kDebug && !debug_) return;
  lines_.push_back(Line{level, std::string(message)});
}

bool RecordingLogger::debugEnabled() {
  std::lock_guard lock(mutex_);
  return debug_;
}

void RecordingLogger::setDebugEnabled(bool enabled) {
  std::lock_guard lock(mutex_);
  debug_ = enabled;
}

std::vector<RecordingLogger::Line> RecordingLogger::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

std::string RecordingLogger::text() const {
  std::lock_guard lock(mutex_);
  std::string text;
  for (const Line& line : lines_) text += line.message + "\n";
  return text;
}

// Only counts calls; the time limit is ignored.
void RecordingLogger::flush(double /*seconds*/) {
  std::lock_guard lock(mutex_);
  ++flushes_;
}

int RecordingLogger::flushes() const {
  std::lock_guard lock(mutex_);
  return flushes_;
}

void FakeBackstop::endAfter(double seconds, std::function<void()> lastWords) {
  std::lock_guard lock(mutex_);
  // Every arming is kept, in order, even repeated ones.
  deadlines_.push_back(Deadline{seconds, std::move(lastWords)});
}

std::vector<double> FakeBackstop::armedSeconds() const {
  std::lock_guard lock(mutex_);
  std::vector<double> seconds;
  for (const Deadline& deadline : deadlines_) seconds.push_back(deadline.seconds);
  return seconds;
}

// Picks the smallest delay, and the first armed on a tie, since min_element returns the first
// minimum. The callback is copied under the lock and run outside it. Deadlines are kept, so fire()
// can run the same last words again.
void FakeBackstop::fire() {
  std::function<void()> lastWords;
  {
    std::lock_guard lock(mutex_);
    auto earliest = std::min_element(
        deadlines_.begin(), deadlines_.end(),
        [](const Deadline& a, const Deadline& b) { return a.seconds < b.seconds; });
    lastWords = earliest->lastWords;
  }
  if (lastWords) lastWords();
}

std::vector<RecordingLogger::Line> RecordingLogger::linesContaining(std::string_view part) const {
  std::lock_guard lock(mutex_);
  std::vector<Line> found;
  for (const Line& line : lines_) {
    // Plain substring match on the message; the level is ignored.
    if (line.message.find(part) != std::string::npos) found.push_back(line);
  }
  return found;
}

}  // namespace quorvel::testing
