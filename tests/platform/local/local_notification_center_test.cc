#include "platform/local/local_notification_center.h"

#include <dirent.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/local/center_state.h"
#include "platform/local/center_state_json.h"
#include "platform/local/center_store.h"
#include "platform/local/response_holder.h"
#include "platform/posix/file_system_posix.h"
#include "tests/support/fakes.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/file_system_wrapper.h"
#include "tests/support/sanitizers.h"
#include "tests/support/temp_dir.h"

namespace quorvel {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::makeDirsOrDie;
using ::testing::UnorderedElementsAreArray;

// Long enough for a loaded machine; only reached when a completion never comes.
constexpr auto kPatience = std::chrono::seconds(60);
constexpr double kStartSeconds = 1700000000.0;

// Another file system with the reads and the atomic writes counted.
class CountingFileSystem final : public testing::FileSystemWrapper {
 public:
  using FileSystemWrapper::FileSystemWrapper;

  ErrorOr<std::string> readFile(const std::string& path, std::uintmax_t maxBytes) override {
    ++reads;
    return FileSystemWrapper::readFile(path, maxBytes);
  }

  Status writeFileAtomically(const std::string& path, std::string_view bytes,
                             WriteDurability durability, FileAccess access) override {
    ++writes;
    return FileSystemWrapper::writeFileAtomically(path, bytes, durability, access);
  }

  std::atomic<int> reads{0};
  std::atomic<int> writes{0};
};

// Records the callbacks. Answers will-present with sound, list and banner; keeps the response
// completions for the test to call.
class RecordingDelegate final : public NotificationCenterDelegate {
 public:
  void willPresentNotification(const Notification& notification,
                               std::function<void(std::uint64_t)> completion) override {
    {
      std::lock_guard lock(mutex_);
      presented.push_back(notification.request.identifier);
    }
    changed_.notify_all();
    completion(kPresentationOptionSound | kPresentationOptionList | kPresentationOptionBanner);
  }
  void didReceiveNotificationResponse(const NotificationResponse& response,
                                      std::function<void()> completion) override {
    {
      std::lock_guard lock(mutex_);
      responses.push_back(response);
      responseCompletions.push_back(std::move(completion));
    }
    changed_.notify_all();
  }
  // Waits until `done()` holds; reads under the delegate's lock.
  template <typename Done>
  bool waitFor(Done done) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, done);
  }
  std::vector<std::string> presentedNow() {
    std::lock_guard lock(mutex_);
    return presented;
  }
  std::vector<NotificationResponse> responsesNow() {
    std::lock_guard lock(mutex_);
    return responses;
  }

  std::vector<std::string> presented;
  std::vector<NotificationResponse> responses;
  std::vector<std::function<void()>> responseCompletions;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
};

// Waits for a completion's value; fails the test when it never comes.
template <typename T>
T await(std::future<T> future) {
  if (future.wait_for(kPatience) != std::future_status::ready) {
    ADD_FAILURE() << "a completion was not called";
    std::abort();  // the centre still holds the promise
  }
  return future.get();
}

NotificationRequest request(std::string identifier, double interval = 60.0,
                            std::string title = "title") {
  NotificationRequest out;
  out.identifier = std::move(identifier);
  out.content = NotificationContent{std::move(title),
                                    "body",
                                    true,
                                    "thread",
                                    UserInfo{{"deepLink", std::string("com.tamberlo.quorvel://x")}},
                                    ""};
  out.trigger = TimeIntervalTrigger{interval, false};
  return out;
}

std::optional<Error> add(NotificationCenter& center, NotificationRequest r) {
  auto promise = std::make_shared<std::promise<std::optional<Error>>>();
  auto future = promise->get_future();
  center.addNotificationRequest(
      std::move(r), [promise](std::optional<Error> error) { promise->set_value(error); });
  return await(std::move(future));
}

// The identifiers of the pending list, or the error it came with.
ErrorOr<std::vector<std::string>> pendingList(NotificationCenter& center) {
  auto promise = std::make_shared<std::promise<ErrorOr<std::vector<std::string>>>>();
  auto future = promise->get_future();
  center.getPendingNotificationRequests(
      [promise](ErrorOr<std::vector<NotificationRequest>> requests) {
        if (!requests) return promise->set_value(requests.error());
        std::vector<std::string> ids;
        for (const auto& r : requests.value()) ids.push_back(r.identifier);
        promise->set_value(ids);
      });
  return await(std::move(future));
}

std::vector<std::string> pendingIdentifiers(NotificationCenter& center) {
  ErrorOr<std::vector<std::string>> ids = pendingList(center);
  EXPECT_TRUE(ids) << ids.error().description;
  return ids ? ids.value() : std::vector<std::string>{};
}

std::int64_t authorizationStatus(NotificationCenter& center) {
  auto promise = std::make_shared<std::promise<std::int64_t>>();
  auto future = promise->get_future();
  center.getNotificationSettings([promise](NotificationSettings settings) {
    promise->set_value(settings.authorizationStatus);
  });
  return await(std::move(future));
}

std::vector<std::string> identifiersOf(const std::vector<StoredNotification>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.request.identifier);
  return out;
}

class LocalNotificationCenterTest : public ::testing::Test {
 protected:
  std::string directory() const { return temp_.file("state"); }

  CenterState readState() {
    ErrorOr<CenterState> state = parseCenterState(testing::readFileOrDie(store_.statePath()));
    if (!state) ADD_FAILURE() << state.error().description;
    return state ? state.value() : CenterState{};
  }

  void writeState(const CenterState& state) {
    ASSERT_TRUE(store_.update([&](CenterState& stored) {
      stored = state;
      return true;
    }));
  }

  void authorize() {
    CenterState state;
    state.authorizationStatus = kAuthorizationAuthorized;
    writeState(state);
  }

  std::unique_ptr<LocalNotificationCenter> makeCenter() {
    return std::make_unique<LocalNotificationCenter>(directory(), files_, clock_);
  }

  // From now on every write of the state file fails as on a full disk.
  void failStateWrites() {
    faulty_.failWhen(testing::FaultyFileSystem::Call::kWriteFileAtomically, kCenterStateFileName,
                     ENOSPC);
  }

  testing::TempDir temp_;
  PosixFileSystem real_;
  testing::FaultyFileSystem faulty_{real_};
  CountingFileSystem files_{faulty_};
  testing::SettableClock clock_{kStartSeconds};
  CenterStore store_{directory(), files_, clock_};
};

// The answers themselves are the rules' (center_rules_test.cc); here they reach the completion,
// the file and the settings query, and only once saved.
TEST_F(LocalNotificationCenterTest, PermissionAnswerReachesTheCompletionAndTheFileOnceSaved) {
  struct Case {
    const char* name;
    PromptAnswer answer;
    bool saveFails = false;
    bool called;
    bool granted;
    std::optional<std::int64_t> errorCode;
    std::int64_t statusAfter;
  } cases[] = {
      {.name = "allows",
       .answer = PromptAnswer::kAllow,
       .called = true,
       .granted = true,
       .errorCode = std::nullopt,
       .statusAfter = kAuthorizationAuthorized},
      {.name = "denies",
       .answer = PromptAnswer::kDeny,
       .called = true,
       .granted = false,
       .errorCode = std::nullopt,
       .statusAfter = kAuthorizationDenied},
      {.name = "never answers",
       .answer = PromptAnswer::kNever,
       .called = false,
       .granted = false,
       .errorCode = std::nullopt,
       .statusAfter = kAuthorizationNotDetermined},
      {.name = "allows, but the answer cannot be saved: not granted, and not the status",
       .answer = PromptAnswer::kAllow,
       .saveFails = true,
       .called = true,
       .granted = false,
       .errorCode = ENOSPC,
       .statusAfter = kAuthorizationNotDetermined},
  };
  for (const Case& c : cases) {
    faulty_.clearFaults();
    CenterState initial;
    initial.promptAnswer = c.answer;
    writeState(initial);
    if (c.saveFails) failStateWrites();
    auto center = makeCenter();
    struct Answer {
      std::atomic<bool> called{false};
      bool granted = false;
      std::optional<Error> error;
    };
    auto answer = std::make_shared<Answer>();
    auto answered = std::make_shared<std::promise<void>>();
    center->requestAuthorization(7, [answer, answered](bool granted, std::optional<Error> error) {
      answer->granted = granted;
      answer->error = error;
      answer->called = true;
      answered->set_value();
    });
    if (c.called) {
      // Asked right after the answer, before any other access could read the file again.
      await(answered->get_future());
    } else {
      // The completions run in call order, so the request has been dropped once the pending
      // list is answered.
      (void)pendingIdentifiers(*center);
    }
    std::int64_t statusAfter = authorizationStatus(*center);
    EXPECT_EQ(answer->called.load(), c.called) << c.name;
    EXPECT_EQ(answer->granted, c.granted) << c.name;
    EXPECT_EQ(answer->error ? std::optional(answer->error->code) : std::nullopt, c.errorCode)
        << c.name;
    EXPECT_EQ(statusAfter, c.statusAfter) << c.name;
    EXPECT_EQ(readState().authorizationStatus, c.statusAfter) << c.name;
  }
}

// Which statuses allow additions is the rules' (center_rules_test.cc); here the refusal reaches
// the completion and the file.
TEST_F(LocalNotificationCenterTest, AddsOnlyWhenAuthorisedOrProvisional) {
  const Error notAllowed{"UNErrorDomain", 1, "Notifications are not allowed for this application"};
  struct Case {
    std::int64_t status;
    bool allowed;
  } cases[] = {{kAuthorizationDenied, false}, {kAuthorizationAuthorized, true}};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    CenterState initial;
    initial.authorizationStatus = cases[i].status;
    writeState(initial);
    auto center = makeCenter();
    std::optional<Error> error = add(*center, request("quorvel.a"));
    if (cases[i].allowed) {
      EXPECT_EQ(error, std::nullopt) << "case " << i;
      EXPECT_THAT(identifiersOf(readState().pending), ElementsAre("quorvel.a")) << "case " << i;
    } else {
      EXPECT_EQ(error, notAllowed) << "case " << i;
      EXPECT_THAT(readState().pending, IsEmpty()) << "case " << i;
    }
  }
}

TEST_F(LocalNotificationCenterTest, AdditionIsDurableBeforeItsCompletionOnTheWorkerThread) {
  authorize();
  auto center = makeCenter();
  auto promise = std::make_shared<std::promise<std::pair<bool, std::thread::id>>>();
  auto future = promise->get_future();
  center->addNotificationRequest(request("quorvel.a", 2.5), [&, promise](std::optional<Error>) {
    CenterState state = readState();
    bool stored = state.pending.size() == 1 &&
                  state.pending[0].request == request("quorvel.a", 2.5) &&
                  state.pending[0].fireAtMs == 1700000002500;
    promise->set_value({stored, std::this_thread::get_id()});
  });
  auto [stored, thread] = await(std::move(future));
  EXPECT_TRUE(stored);
  EXPECT_NE(thread, std::this_thread::get_id());
}

TEST_F(LocalNotificationCenterTest, SameIdentifierReplacesTheRequestAcrossCentres) {
  authorize();
  {
    auto center = makeCenter();
    ASSERT_EQ(add(*center, request("quorvel.a", 60, "first")), std::nullopt);
    ASSERT_EQ(add(*center, request("quorvel.b")), std::nullopt);
  }
  auto center = makeCenter();
  ASSERT_EQ(add(*center, request("quorvel.a", 120, "second")), std::nullopt);
  CenterState state = readState();
  ASSERT_THAT(identifiersOf(state.pending), ElementsAre("quorvel.a", "quorvel.b"));
  EXPECT_EQ(state.pending[0].request, request("quorvel.a", 120, "second"));
  EXPECT_EQ(state.pending[0].fireAtMs, 1700000120000);
}

TEST_F(LocalNotificationCenterTest, InvalidRequestsAreRefused) {
  authorize();
  auto center = makeCenter();
  std::vector<NotificationRequest> invalid = {request("quorvel.\xFF"), request("quorvel.a", 0.0),
                                              request("quorvel.a", std::nan(""))};
  for (std::size_t i = 0; i < invalid.size(); ++i) {
    std::optional<Error> error = add(*center, invalid[i]);
    ASSERT_TRUE(error.has_value()) << "case " << i;
    EXPECT_EQ(error->domain, kCenterStateErrorDomain) << "case " << i;
    EXPECT_EQ(error->code, kCenterRequestInvalidCode) << "case " << i;
  }
  EXPECT_THAT(readState().pending, IsEmpty());
}

TEST_F(LocalNotificationCenterTest, FailedWriteReachesTheAdditionAndKeepsTheFile) {
  authorize();
  const std::string before = testing::readFileOrDie(store_.statePath());
  failStateWrites();
  auto center = makeCenter();
  std::optional<Error> error = add(*center, request("quorvel.a"));
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->code, ENOSPC);
  EXPECT_EQ(testing::readFileOrDie(store_.statePath()), before);
}

TEST_F(LocalNotificationCenterTest, DeliversByTimeAndPresentsOnlyWhatFallsDueWhileRunning) {
  CenterState initial;
  initial.authorizationStatus = kAuthorizationAuthorized;
  StoredNotification overdue{request("quorvel.overdue"), 1700000000000 - 1, std::nullopt};
  initial.pending.push_back(overdue);
  writeState(initial);

  RecordingDelegate delegate;
  auto center = makeCenter();
  center->setDelegate(&delegate);
  ASSERT_EQ(add(*center, request("quorvel.soon", 10)), std::nullopt);
  ASSERT_EQ(add(*center, request("quorvel.later", 100)), std::nullopt);
  EXPECT_THAT(pendingIdentifiers(*center), ElementsAre("quorvel.soon", "quorvel.later"));

  clock_.advance(50);
  EXPECT_THAT(pendingIdentifiers(*center), ElementsAre("quorvel.later"));
  ASSERT_TRUE(delegate.waitFor([&] { return !delegate.presented.empty(); }));
  // Another access after the presentation records its options.
  pendingIdentifiers(*center);

  EXPECT_THAT(delegate.presentedNow(), ElementsAre("quorvel.soon"));
  CenterState state = readState();
  ASSERT_THAT(identifiersOf(state.delivered), ElementsAre("quorvel.overdue", "quorvel.soon"));
  EXPECT_EQ(state.delivered[0].presentationOptions, std::nullopt);
  EXPECT_EQ(state.delivered[1].presentationOptions, 26u);
  EXPECT_EQ(state.delivered[1].fireAtMs, 1700000010000);
  EXPECT_EQ(state.delivered[1].request, request("quorvel.soon", 10));
}

TEST_F(LocalNotificationCenterTest, RemovalsMatchBytesAndAreDurableOnReturn) {
  CenterState initial;
  const std::vector<std::string> ids = {"quorvel.a", "quorvel.A", "quorvel.a ", "quorvel.\xC3\xA9",
                                        "quorvel.e\xCC\x81"};
  for (const std::string& id : ids) {
    initial.pending.push_back(StoredNotification{request(id), 1800000000000, std::nullopt});
    initial.delivered.push_back(StoredNotification{request(id), 1600000000000, std::nullopt});
  }
  writeState(initial);
  auto center = makeCenter();

  EXPECT_TRUE(
      center->removePendingNotificationRequests({"quorvel.A", "quorvel.e\xCC\x81", "missing", ""}));
  EXPECT_TRUE(center->removeDeliveredNotifications({"quorvel.a", "quorvel.\xC3\xA9"}));
  CenterState state = readState();
  EXPECT_THAT(identifiersOf(state.pending),
              ElementsAre("quorvel.a", "quorvel.a ", "quorvel.\xC3\xA9"));
  EXPECT_THAT(identifiersOf(state.delivered),
              ElementsAre("quorvel.A", "quorvel.a ", "quorvel.e\xCC\x81"));

  EXPECT_TRUE(center->removeAllPendingNotificationRequests());
  EXPECT_THAT(readState().pending, IsEmpty());
  EXPECT_EQ(readState().delivered.size(), 3u);
  EXPECT_TRUE(center->removeAllDeliveredNotifications());
  EXPECT_THAT(readState().delivered, IsEmpty());
}

// A taken response stays in the file, marked as held, until its delegate completes it: no other
// centre takes it meanwhile, and when the centre that holds it ends first, the next one does.
TEST_F(LocalNotificationCenterTest, ResponsesStayHeldUntilCompletedAndGoOnWhenTheirCentreEnds) {
  StoredNotification clicked{request("quorvel.clicked"), 1600000000000, 26};
  CenterState initial;
  initial.responses = {StoredResponse{"first", kDefaultActionIdentifier, clicked},
                       StoredResponse{"second", "snooze-1h", clicked}};
  writeState(initial);
  const std::string holders = directory() + "/" + kResponseHoldersFolderName;

  auto first = makeCenter();
  RecordingDelegate firstDelegate;
  first->setDelegate(&firstDelegate);
  ASSERT_TRUE(firstDelegate.waitFor([&] { return firstDelegate.responses.size() == 2; }));
  EXPECT_EQ(firstDelegate.responsesNow()[0].notification.request, clicked.request);
  EXPECT_EQ(firstDelegate.responsesNow()[1].actionIdentifier, "snooze-1h");
  // Still in the file, held by the first centre, whose lock file is there.
  std::vector<StoredResponse> held = readState().responses;
  ASSERT_EQ(held.size(), 2u);
  EXPECT_TRUE(isHolderToken(held[0].holder)) << held[0].holder;
  EXPECT_EQ(held[1].holder, held[0].holder);
  EXPECT_TRUE(real_.fileExists(holders + "/" + held[0].holder + ".lock"));

  // Another centre, while the first runs, takes neither.
  auto second = makeCenter();
  RecordingDelegate secondDelegate;
  second->setDelegate(&secondDelegate);
  authorizationStatus(*second);
  pendingIdentifiers(*second);
  EXPECT_THAT(secondDelegate.responsesNow(), IsEmpty());

  // The first is done with one: it leaves the file before the completion returns.
  firstDelegate.responseCompletions[0]();
  firstDelegate.responseCompletions[0]();  // a second call changes nothing
  ASSERT_EQ(readState().responses.size(), 1u);
  EXPECT_EQ(readState().responses[0].id, "second");

  // The first ends without completing the other: the second centre's next access takes it.
  first.reset();
  pendingIdentifiers(*second);
  ASSERT_TRUE(secondDelegate.waitFor([&] { return secondDelegate.responses.size() == 1; }));
  EXPECT_EQ(secondDelegate.responsesNow()[0].actionIdentifier, "snooze-1h");
  EXPECT_FALSE(real_.fileExists(holders + "/" + held[0].holder + ".lock"))
      << "the ended holder's file is left behind";
  secondDelegate.responseCompletions[0]();
  EXPECT_THAT(readState().responses, IsEmpty());
  // With nothing held, no holder's file is left.
  DIR* folder = opendir(holders.c_str());
  ASSERT_NE(folder, nullptr);
  int files = 0;
  while (dirent* entry = readdir(folder)) files += entry->d_name[0] != '.';
  closedir(folder);
  EXPECT_EQ(files, 0);
  // The completion of the ended centre is not called: in a process that has ended it cannot be.
  firstDelegate.responseCompletions.clear();
}

// A response held by a process that is killed before it completed it goes to the next run; one
// held by a process that still runs does not. A holder's mark that names no holder's file (a
// path, say) counts as ended and names nothing on disk.
TEST_F(LocalNotificationCenterTest, AResponseHeldByAKilledProcessGoesToTheNextRun) {
  StoredNotification clicked{request("quorvel.a"), 1600000000000, 26};
  CenterState initial;
  initial.responses = {StoredResponse{"r", "snooze-1h", clicked},
                       StoredResponse{"odd", "snooze-1h", clicked, "../victim"}};
  writeState(initial);
  // What the odd mark would name as a holder's file, were it taken for one.
  const std::string victim = directory() + "/victim.lock";
  testing::writeFileOrDie(victim, "not a holder's");
  int toChild[2];
  int fromChild[2];
  ASSERT_EQ(pipe(toChild), 0);
  ASSERT_EQ(pipe(fromChild), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    PosixFileSystem files;
    testing::SettableClock clock{kStartSeconds};
    LocalNotificationCenter center(directory(), files, clock);
    RecordingDelegate delegate;
    center.setDelegate(&delegate);
    const bool both = delegate.waitFor([&] { return delegate.responses.size() == 2; });
    char taken = both ? 'y' : 'n';
    (void)!write(fromChild[1], &taken, 1);
    char never;
    (void)!read(toChild[0], &never, 1);  // holds them, uncompleted, until killed
    _exit(0);
  }
  char taken = 0;
  ASSERT_EQ(read(fromChild[0], &taken, 1), 1);
  ASSERT_EQ(taken, 'y');
  EXPECT_EQ(testing::readFileOrDie(victim), "not a holder's");

  auto center = makeCenter();
  RecordingDelegate delegate;
  center->setDelegate(&delegate);
  pendingIdentifiers(*center);
  EXPECT_THAT(delegate.responsesNow(), IsEmpty()) << "taken while its holder runs";

  ASSERT_EQ(kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  close(toChild[0]);
  close(toChild[1]);
  close(fromChild[0]);
  close(fromChild[1]);
  pendingIdentifiers(*center);
  ASSERT_TRUE(delegate.waitFor([&] { return delegate.responses.size() == 2; }));
  for (auto& completion : delegate.responseCompletions) completion();
  EXPECT_THAT(readState().responses, IsEmpty());
  EXPECT_EQ(testing::readFileOrDie(victim), "not a holder's");
}

// A centre that cannot mark itself as a holder takes no response: it leaves them waiting, says
// why, and takes them once it can.
TEST_F(LocalNotificationCenterTest, ACentreThatCannotHoldLeavesTheResponsesWaiting) {
  StoredNotification clicked{request("quorvel.a"), 1600000000000, 26};
  CenterState initial;
  initial.responses = {StoredResponse{"r", "snooze-1h", clicked}};
  writeState(initial);
  faulty_.failWhen(testing::FaultyFileSystem::Call::kLockFile, kResponseHoldersFolderName, EMFILE);
  testing::RecordingLogger logger;
  LocalNotificationCenter center(directory(), files_, clock_, &logger);
  RecordingDelegate delegate;
  center.setDelegate(&delegate);
  pendingIdentifiers(center);
  EXPECT_THAT(delegate.responsesNow(), IsEmpty());
  ASSERT_EQ(readState().responses.size(), 1u);
  EXPECT_EQ(readState().responses[0].holder, "");
  EXPECT_EQ(logger
                .linesContaining("the responses waiting in the notification centre are left to "
                                 "another run: cannot lock ")
                .size(),
            1u)
      << logger.text();

  faulty_.clearFaults();
  pendingIdentifiers(center);
  ASSERT_TRUE(delegate.waitFor([&] { return delegate.responses.size() == 1; }));
  delegate.responseCompletions.at(0)();
  EXPECT_THAT(readState().responses, IsEmpty());
}

TEST_F(LocalNotificationCenterTest, ResponseReachesTheDelegateBeforeTheCompletionsOfItsAccess) {
  // The agent may end the process from any completion; a response taken in the same access must
  // be in the delegate's hands by then.
  StoredNotification clicked{request("quorvel.clicked"), 1600000000000, 26};
  CenterState initial;
  initial.responses = {StoredResponse{"r", kDefaultActionIdentifier, clicked}};
  writeState(initial);
  // Another process holds the lock while the calls come in, so they form one access.
  int lock = open(store_.lockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(flock(lock, LOCK_EX), 0);

  struct OrderingDelegate final : NotificationCenterDelegate {
    void willPresentNotification(const Notification&, std::function<void(std::uint64_t)>) override {
    }
    void didReceiveNotificationResponse(const NotificationResponse&,
                                        std::function<void()> completion) override {
      events.push_back("response");
      completion();
    }
    std::vector<std::string> events;  // the worker thread only
  } delegate;
  auto center = makeCenter();
  center->setDelegate(&delegate);
  auto settled = std::make_shared<std::promise<void>>();
  center->getPendingNotificationRequests(
      [&delegate, settled](ErrorOr<std::vector<NotificationRequest>>) {
        delegate.events.push_back("pending");
        settled->set_value();
      });
  flock(lock, LOCK_UN);
  close(lock);
  await(settled->get_future());
  EXPECT_THAT(delegate.events, ElementsAre("response", "pending"));
}

// The threads of this process (where the system tells; -1 elsewhere).
int threadCount() {
#ifdef __linux__
  int count = 0;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(tasks)) count += entry->d_name[0] != '.';
    closedir(tasks);
  }
  return count;
#else
  return -1;
#endif
}

// What a "status" run does costs one read of the state and no thread: the delegate's access is
// made on the calling thread when the lock is free (its responses handed over before setDelegate
// returns), the settings are answered from what it saw, and removals of nothing make no access.
TEST_F(LocalNotificationCenterTest,
       ASettingsQueryAfterTheDelegateReadsTheStateOnceAndStartsNoThread) {
  StoredNotification clicked{request("quorvel.clicked"), 1600000000000, 26};
  CenterState initial;
  initial.authorizationStatus = kAuthorizationAuthorized;
  initial.responses = {StoredResponse{"r", kDefaultActionIdentifier, clicked}};
  writeState(initial);
  const int threadsBefore = threadCount();
  const int readsBefore = files_.reads;

  auto center = makeCenter();
  RecordingDelegate delegate;
  center->setDelegate(&delegate);
  EXPECT_EQ(delegate.responsesNow().size(), 1u) << "the response waited for a thread";
  std::optional<std::int64_t> answered;
  center->getNotificationSettings(
      [&answered](NotificationSettings settings) { answered = settings.authorizationStatus; });
  EXPECT_EQ(answered, kAuthorizationAuthorized);
  EXPECT_TRUE(center->removePendingNotificationRequests({}));
  EXPECT_TRUE(center->removeDeliveredNotifications({}));

  EXPECT_EQ(files_.reads - readsBefore, 1);
  EXPECT_EQ(threadCount(), threadsBefore);
  // Held until completed; the completion lets go of it on the calling thread.
  EXPECT_EQ(readState().responses.size(), 1u);
  for (auto& completion : delegate.responseCompletions) completion();
  EXPECT_THAT(readState().responses, IsEmpty());
  EXPECT_EQ(threadCount(), threadsBefore);
}

// What a "synchronize" that changes nothing asks of the centre (the delegate's access, the
// pending list, removals of nothing) reads the state once and writes nothing.
TEST_F(LocalNotificationCenterTest, AnUnchangedSynchronizeReadsTheStateOnceAndWritesNothing) {
  CenterState initial;
  initial.authorizationStatus = kAuthorizationAuthorized;
  initial.pending.push_back(StoredNotification{request("quorvel.a"), 1800000000000, std::nullopt});
  writeState(initial);
  const int readsBefore = files_.reads;
  const int writesBefore = files_.writes;

  auto center = makeCenter();
  RecordingDelegate delegate;
  center->setDelegate(&delegate);
  EXPECT_THAT(pendingIdentifiers(*center), ElementsAre("quorvel.a"));
  EXPECT_TRUE(center->removePendingNotificationRequests({}));
  EXPECT_TRUE(center->removeDeliveredNotifications({}));

  EXPECT_EQ(files_.reads - readsBefore, 1);
  EXPECT_EQ(files_.writes - writesBefore, 0);
}

// The status is read without waiting for the state file's lock: a writer that holds it (another
// process, stopped) holds up neither the answer nor, through it, a "status" run.
TEST_F(LocalNotificationCenterTest, SettingsAreAnsweredWhileAWriterHoldsTheLock) {
  CenterState initial;
  initial.authorizationStatus = kAuthorizationDenied;
  writeState(initial);
  int lock = open(store_.lockPath().c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(flock(lock, LOCK_EX), 0);
  auto center = makeCenter();
  center->setDelegate(nullptr);  // an access of its own, which waits for the lock
  auto promise = std::make_shared<std::promise<std::int64_t>>();
  auto future = promise->get_future();
  center->getNotificationSettings([promise](NotificationSettings settings) {
    promise->set_value(settings.authorizationStatus);
  });
  // Generous: only a hang would take this long, and the lock is released either way.
  const bool answered = future.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  flock(lock, LOCK_UN);
  close(lock);
  ASSERT_TRUE(answered) << "the settings query waited for the writer";
  EXPECT_EQ(future.get(), kAuthorizationDenied);
}

// An addition that would grow the state past what the centre keeps is refused with its own error;
// the other calls of the same access go on, and the file still reads back.
TEST_F(LocalNotificationCenterTest, AnAdditionThatWouldFillTheStateIsRefusedAndTheRestGoesOn) {
  if (testing::kSanitized) {
    GTEST_SKIP() << "moving about 130 MB of notification text through a sanitised centre takes "
                    "longer than a test may";
  }
  authorize();
  auto center = makeCenter();
  constexpr std::size_t kRoom = kMaxCenterStateBytes - kCenterStateHeadroomBytes;
  auto sized = [](const char* identifier, std::size_t bodyBytes) {
    NotificationRequest r = request(identifier);
    r.content.body = std::string(bodyBytes, 'x');
    return r;
  };
  // Another process holds the lock while the calls come in, so they form one access.
  int lock = open(store_.lockPath().c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(flock(lock, LOCK_EX), 0);
  // The two halves each fit alone, but not together.
  const NotificationRequest batch[] = {
      sized("quorvel.huge", kRoom), sized("quorvel.half", kRoom / 2),
      sized("quorvel.other-half", kRoom / 2), request("quorvel.small")};
  std::vector<std::future<std::optional<Error>>> answers;
  for (const NotificationRequest& r : batch) {
    auto answer = std::make_shared<std::promise<std::optional<Error>>>();
    answers.push_back(answer->get_future());
    center->addNotificationRequest(r, [answer](std::optional<Error> e) { answer->set_value(e); });
  }
  flock(lock, LOCK_UN);
  close(lock);
  const bool refused[] = {true, false, true, false};
  for (std::size_t i = 0; i < std::size(batch); ++i) {
    std::optional<Error> error = await(std::move(answers[i]));
    ASSERT_EQ(error.has_value(), refused[i]) << batch[i].identifier << ": " << error->description;
    if (!error) continue;
    EXPECT_EQ(error->domain, kCenterStateErrorDomain) << batch[i].identifier;
    EXPECT_EQ(error->code, kCenterStateFullCode) << batch[i].identifier;
  }
  EXPECT_THAT(identifiersOf(readState().pending), ElementsAre("quorvel.half", "quorvel.small"));

  // Just under the limit is still taken, in an access of its own.
  ASSERT_TRUE(center->removePendingNotificationRequests({"quorvel.half"}));
  EXPECT_EQ(add(*center, sized("quorvel.large", kRoom - 4096)), std::nullopt);
  EXPECT_THAT(identifiersOf(readState().pending), ElementsAre("quorvel.small", "quorvel.large"));
}

// A state that cannot be read or written reaches the pending list and the removals as an error;
// nothing is removed then.
TEST_F(LocalNotificationCenterTest, FailuresOfTheStateReachTheListAndTheRemovals) {
  CenterState initial;
  initial.pending.push_back(StoredNotification{request("quorvel.a"), 1800000000000, std::nullopt});
  initial.delivered.push_back(
      StoredNotification{request("quorvel.b"), 1600000000000, std::nullopt});
  writeState(initial);
  auto center = makeCenter();
  failStateWrites();
  EXPECT_FALSE(center->removeAllPendingNotificationRequests());
  EXPECT_FALSE(center->removeDeliveredNotifications({"quorvel.b"}));
  EXPECT_TRUE(center->removePendingNotificationRequests({"quorvel.none"}))
      << "nothing to change, nothing to write";
  faulty_.clearFaults();
  EXPECT_EQ(readState(), initial);

  // The lock cannot be taken: a folder stands where its file should be.
  ASSERT_EQ(std::remove(store_.lockPath().c_str()), 0);
  makeDirsOrDie(store_.lockPath());
  ErrorOr<std::vector<std::string>> listed = pendingList(*center);
  ASSERT_FALSE(listed);
  EXPECT_THAT(listed.error().description, ::testing::HasSubstr(store_.lockPath()));
  EXPECT_FALSE(center->removeAllDeliveredNotifications());
  EXPECT_EQ(readState(), initial);
}

// Clearing a centre that holds nothing writes nothing.
TEST_F(LocalNotificationCenterTest, ClearingAnEmptyCentreWritesNothing) {
  authorize();
  const std::string before = testing::readFileOrDie(store_.statePath());
  auto center = makeCenter();
  files_.writes = 0;
  EXPECT_TRUE(center->removeAllPendingNotificationRequests());
  EXPECT_TRUE(center->removeAllDeliveredNotifications());
  EXPECT_EQ(files_.writes.load(), 0);
  EXPECT_EQ(testing::readFileOrDie(store_.statePath()), before);
}

// Before any access, the settings query answers from the file as it is; what cannot be read
// answers as never asked.
TEST_F(LocalNotificationCenterTest, SettingsBeforeAnyAccessAnswerTheFile) {
  struct Case {
    const char* name;
    const char* file;  // nullptr: none
    int readFault = 0;
    std::int64_t expected;
  } cases[] = {
      {.name = "no file", .file = nullptr, .expected = kAuthorizationNotDetermined},
      {.name = "denied", .file = R"({"authorizationStatus": 1})", .expected = kAuthorizationDenied},
      {.name = "corrupt",
       .file = R"({"authorizationStatus": "2"})",
       .expected = kAuthorizationNotDetermined},
      {.name = "unreadable",
       .file = R"({"authorizationStatus": 1})",
       .readFault = EIO,
       .expected = kAuthorizationNotDetermined},
  };
  for (const Case& c : cases) {
    faulty_.clearFaults();
    std::remove(store_.statePath().c_str());
    makeDirsOrDie(directory());
    if (c.file) testing::writeFileOrDie(store_.statePath(), c.file);
    if (c.readFault) {
      faulty_.failWhen(testing::FaultyFileSystem::Call::kReadFile, kCenterStateFileName,
                       c.readFault);
    }
    EXPECT_EQ(authorizationStatus(*makeCenter()), c.expected) << c.name;
  }
}

TEST_F(LocalNotificationCenterTest, ResponseHandedOutByAnEarlierVersionIsNotHandedAgain) {
  // Earlier versions marked a taken response with a claim and removed it only after it was
  // handled; a claim left in the file means it was handed out already.
  makeDirsOrDie(directory());
  testing::writeFileOrDie(store_.statePath(), R"({"responses": [
    {"id": "old", "notification": {"identifier": "quorvel.a"}, "claim": {"pid": 1, "token": "t"}},
    {"id": "new", "notification": {"identifier": "quorvel.b"}}]})");
  auto center = makeCenter();
  RecordingDelegate delegate;
  center->setDelegate(&delegate);
  ASSERT_TRUE(delegate.waitFor([&] { return delegate.responses.size() == 1; }));
  authorizationStatus(*center);
  ASSERT_EQ(delegate.responsesNow().size(), 1u);
  EXPECT_EQ(delegate.responsesNow()[0].notification.request.identifier, "quorvel.b");
  delegate.responseCompletions.at(0)();
  EXPECT_THAT(readState().responses, IsEmpty());
}

TEST_F(LocalNotificationCenterTest, CentresInTwoProcessesAddingAtOnceLoseNothing) {
  authorize();
  constexpr int kPerProcess = 40;
  std::vector<pid_t> children;
  for (int process = 0; process < 2; ++process) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      PosixFileSystem files;
      testing::SettableClock clock{kStartSeconds};
      bool ok = true;
      {
        LocalNotificationCenter center(directory(), files, clock);
        for (int i = 0; i < kPerProcess; ++i) {
          std::string id = "quorvel." + std::to_string(process) + "." + std::to_string(i);
          ok = !add(center, request(id)).has_value() && ok;
        }
      }
      _exit(ok ? 0 : 1);
    }
    children.push_back(child);
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::vector<std::string> expected;
  for (int process = 0; process < 2; ++process) {
    for (int i = 0; i < kPerProcess; ++i) {
      expected.push_back("quorvel." + std::to_string(process) + "." + std::to_string(i));
    }
  }
  EXPECT_THAT(identifiersOf(readState().pending), UnorderedElementsAreArray(expected));
}

TEST_F(LocalNotificationCenterTest, ConcurrentAdditionsAreWrittenInOneBatch) {
  authorize();
  // Another process holds the lock while the additions come in.
  int lock = open(store_.lockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(flock(lock, LOCK_EX), 0);
  files_.writes = 0;

  auto center = makeCenter();
  constexpr int kThreads = 8;
  constexpr int kPerThread = 4;
  auto remaining = std::make_shared<std::atomic<int>>(kThreads * kPerThread);
  auto failures = std::make_shared<std::atomic<int>>(0);
  auto done = std::make_shared<std::promise<void>>();
  std::vector<std::thread> threads;
  std::vector<std::string> expected;
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kPerThread; ++i) {
      expected.push_back("quorvel." + std::to_string(t) + "." + std::to_string(i));
    }
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        center->addNotificationRequest(
            request("quorvel." + std::to_string(t) + "." + std::to_string(i)),
            [=](std::optional<Error> error) {
              if (error) ++*failures;
              if (--*remaining == 0) done->set_value();
            });
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(files_.writes.load(), 0);
  flock(lock, LOCK_UN);
  close(lock);

  await(done->get_future());
  EXPECT_EQ(failures->load(), 0);
  EXPECT_EQ(files_.writes.load(), 1);
  EXPECT_THAT(identifiersOf(readState().pending), UnorderedElementsAreArray(expected));
}

}  // namespace
}  // namespace quorvel
