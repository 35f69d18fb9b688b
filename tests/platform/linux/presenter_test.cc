#include "platform/linux/presenter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <systemd/sd-event.h>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "base/time.h"
#include "platform/linux/desktop_entry_launcher.h"
#include "platform/linux/desktop_notification.h"
#include "platform/linux/notification_server.h"
#include "platform/linux/presenter_bus.h"
#include "platform/local/center_store.h"
#include "platform/posix/file_system_posix.h"
#include "tests/support/fakes.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/subprocess.h"
#include "tests/support/temp_dir.h"

namespace quorvel {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::SizeIs;

constexpr std::int64_t kMinuteMs = 60'000;
constexpr std::int64_t kHourMs = 60 * kMinuteMs;
// Generous: the agent is a real process on a machine that may be busy.
constexpr double kAgentDeadlineSeconds = 60.0;

// A notification server that answers as the test sets and records every call. Its unique name
// is ":1.5" until restart(). GetCapabilities and Notify are answered later, as on the bus: the
// test hands the answers to the presenter (Desk::pass, Desk::answer).
class FakeNotificationServer final : public NotificationServer {
 public:
  struct Sent {
    std::uint64_t call;
    DesktopNotification notification;
    std::string destination;
  };

  std::string busId() override { return bus; }

  Status askCapabilities() override {
    ++capabilitiesAsked;
    return Status::Ok();
  }

  ErrorOr<std::uint64_t> notify(const DesktopNotification& notification,
                                const std::string& server) override {
    notified.push_back(notification);
    if (sendFailure) return *sendFailure;
    sent.push_back(Sent{nextCall_, notification, server});
    unanswered.push_back(nextCall_);
    return nextCall_++;
  }

  Status close(const ServerNotification& shown) override {
    closed.push_back(shown);
    if (closeFailure) return *closeFailure;
    return Status::Ok();
  }

  // The answer to GetCapabilities, as this server gives it.
  ErrorOr<ServerCapabilities> capabilitiesReply() const {
    if (!capabilitiesAnswer) return capabilitiesAnswer.error();
    return ServerCapabilities{name_, capabilitiesAnswer.value()};
  }

  // What the server shows for Notify call `call`: an update keeps its id, a new notification
  // gets the next id, or `fixedId` when set.
  ServerNotification show(std::uint64_t call) {
    for (const Sent& each : sent) {
      if (each.call == call && each.notification.replacesId != 0 && !fixedId) {
        return ServerNotification{name_, each.notification.replacesId};
      }
    }
    return ServerNotification{name_, fixedId.value_or(nextId_++)};
  }

  // The server started again: another unique name, and ids that count from 1 again.
  void restart(std::string name) {
    name_ = std::move(name);
    nextId_ = 1;
  }
  const std::string& name() const { return name_; }

  std::vector<std::string> summaries() const {
    std::vector<std::string> out;
    for (const DesktopNotification& notification : notified) out.push_back(notification.summary);
    return out;
  }

  std::string bus = "bus-1";
  ErrorOr<std::vector<std::string>> capabilitiesAnswer =
      std::vector<std::string>{"actions", "body", "body-markup", "persistence"};
  int capabilitiesAsked = 0;
  std::optional<Error> sendFailure;
  std::optional<Error> closeFailure;
  std::optional<std::uint32_t> fixedId;
  std::vector<DesktopNotification> notified;  // every notify(), also those that failed
  std::vector<Sent> sent;
  std::vector<std::uint64_t> unanswered;
  std::vector<ServerNotification> closed;

 private:
  std::string name_ = ":1.5";
  std::uint32_t nextId_ = 1;
  std::uint64_t nextCall_ = 100;
};

Error noReply() {
  return Error{kNotificationServerErrorDomain, kNotifyNoReplyCode,
               "org.freedesktop.DBus.Error.NoReply: Method call timed out"};
}

// One presenter with a state folder, a server and a log of its own (debug lines included).
struct Desk {
  Desk(const ErrorOr<std::string>& folder, Clock& clock, const std::string& agent,
       std::vector<std::string> applications = {})
      : wallClock(clock),
        store(folder, files, clock, &logger),
        presenter(server, store, files, clock, logger, agent, std::move(applications)) {
    logger.setDebugEnabled(true);
  }

  std::int64_t nowMs() const { return millisecondsFromSeconds(wallClock.secondsSinceEpoch()); }

  // A pass, with the capabilities the server announces handed over as the bus hands them (and the
  // pass that follows at once), and every Notify it sent answered as the server shows it (unless
  // `answer` is false). The time of the next pass.
  std::int64_t pass(bool answer = true) {
    std::int64_t next = presenter.passDue();
    // Bounded, so that a presenter that asks for ever fails the test instead of hanging it.
    for (int asked = 0; asked < 10 && server.capabilitiesAsked > 0; ++asked) {
      --server.capabilitiesAsked;
      const std::optional<std::int64_t> due =
          presenter.capabilitiesAnswered(server.capabilitiesReply());
      if (due && *due <= nowMs()) {
        next = presenter.passDue();
      } else if (due) {
        next = std::min(next, *due);
      }
    }
    if (answer) answerAll();
    return next;
  }
  // Answers every Notify sent. A server that keeps only `keeps` of ours at once closes the oldest
  // as expired when a new one comes, as GNOME Shell does.
  void answerAll() {
    std::vector<std::uint64_t> calls;
    calls.swap(server.unanswered);
    for (std::uint64_t call : calls) {
      const ServerNotification shown = server.show(call);
      presenter.notifyAnswered(call, shown);
      if (std::find(live.begin(), live.end(), shown.id) == live.end()) live.push_back(shown.id);
      while (keeps && live.size() > *keeps) {
        const std::uint32_t oldest = live.front();
        live.erase(live.begin());
        presenter.notificationClosed(server.name(), oldest, kClosedExpired);
      }
    }
  }
  // The answer to one call, as the bus hands it over.
  std::optional<std::int64_t> answer(std::uint64_t call, const ErrorOr<ServerNotification>& with) {
    std::erase(server.unanswered, call);
    return presenter.notifyAnswered(call, with);
  }
  // The server says that notification `id` closed for `reason`.
  std::optional<std::int64_t> closed(std::uint32_t id, std::uint32_t reason) {
    std::erase(live, id);
    return presenter.notificationClosed(server.name(), id, reason);
  }

  // A pending request; its summary on the desktop is `title`.
  void schedule(const std::string& identifier, std::int64_t fireAtMs,
                const std::string& title = "Invoice due", const std::string& body = "") {
    StoredNotification entry;
    entry.request.identifier = identifier;
    entry.request.content.title = title;
    entry.request.content.body = body;
    entry.request.content.sound = true;
    entry.fireAtMs = fireAtMs;
    ASSERT_TRUE(store.update([&](CenterState& state) {
      state.pending.push_back(entry);
      return true;
    }));
  }

  // Removes a delivered notification, as the agent's "clear" does.
  void withdraw(const std::string& identifier) {
    ASSERT_TRUE(store.update(
        [&](CenterState& state) { return removeByIdentifier(state.delivered, {identifier}); }));
  }

  CenterState state() {
    CenterState seen;
    EXPECT_TRUE(store.update([&](const CenterState& now) {
      seen = now;
      return false;
    }));
    return seen;
  }
  // The desktop status of the delivered entry; none when it is not delivered.
  std::optional<DesktopStatus> status(const std::string& identifier) {
    for (const StoredNotification& entry : state().delivered) {
      if (entry.request.identifier == identifier) return entry.desktopStatus;
    }
    return std::nullopt;
  }

  Clock& wallClock;
  PosixFileSystem realFiles;
  testing::FaultyFileSystem files{realFiles};
  testing::RecordingLogger logger;
  CenterStore store;
  FakeNotificationServer server;
  DesktopPresenter presenter;
  // The ids of ours the server holds, oldest first, and how many it keeps (none: all).
  std::vector<std::uint32_t> live;
  std::optional<std::size_t> keeps;
};

class DesktopPresenterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::writeScript(agent_, "echo \"ran with $#\" >> '" + dir_.file("agent-runs") + "'");
  }

  std::string agentRuns() {
    const std::string path = dir_.file("agent-runs");
    return files_.fileExists(path) ? testing::readFileOrDie(path) : std::string();
  }
  // Waits for the agent's first run to be recorded.
  bool agentRan() {
    return testing::waitFor(kAgentDeadlineSeconds, [&] { return !agentRuns().empty(); });
  }

  testing::TempDir dir_;
  PosixFileSystem files_;
  testing::SettableClock clock_;
  const std::string agent_ = dir_.file("agent");
  Desk desk_{dir_.file("state"), clock_, agent_};
};

TEST_F(DesktopPresenterTest, ADueRequestIsShownOnceAsTheServerReadsMarkup) {
  const std::vector<std::pair<std::string, std::string>> hints = {
      {"desktop-entry", "com.tamberlo.quorvel"},
      {"category", "x-quorvel.reminder"},
      {"sound-name", "alarm-clock-elapsed"}};
  struct Case {
    std::vector<std::string> capabilities;
    std::string body;
  } cases[] = {
      {{"actions", "body", "body-markup", "persistence"},
       "M\xC3\xBCller &amp; S\xC3\xB6hne &lt;GmbH&gt;"},
      {{"actions", "body"}, "M\xC3\xBCller & S\xC3\xB6hne <GmbH>"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    Desk desk(dir_.file("case-" + std::to_string(i)), clock_, agent_);
    desk.server.capabilitiesAnswer = cases[i].capabilities;
    desk.schedule("inv-7", desk.nowMs() + kMinuteMs, "Invoice <7> & more",
                  "M\xC3\xBCller & S\xC3\xB6hne <GmbH>");

    desk.pass();
    EXPECT_THAT(desk.server.notified, IsEmpty()) << "case " << i << ": not due yet";

    clock_.advance(60);
    desk.pass();
    ASSERT_THAT(desk.server.notified, SizeIs(1)) << "case " << i;
    // No icon without the host's desktop entry; shown until the person acts.
    EXPECT_EQ(
        desk.server.notified[0],
        (DesktopNotification{
            0, "", "Invoice <7> & more", cases[i].body, {"default", "Open"}, hints, false, 0}))
        << "case " << i;
    EXPECT_EQ(desk.server.sent[0].destination, "") << "to the owner of the well-known name";

    // A later pass does not show it a second time.
    desk.pass();
    EXPECT_THAT(desk.server.notified, SizeIs(1)) << "case " << i;
    EXPECT_EQ(desk.status("inv-7"), DesktopStatus::kShown) << "case " << i;
    const std::optional<DesktopPlace> place = desk.state().delivered.at(0).desktopPlace;
    EXPECT_EQ(place, (DesktopPlace{"bus-1", ":1.5", 1})) << "case " << i;
  }
}

// Marked handled only once Notify has answered with the notification: whatever failed before,
// a later pass shows it, and once shown no presenter shows it again.
TEST_F(DesktopPresenterTest, AReminderThatCouldNotBeShownIsShownLater) {
  struct Case {
    const char* name;
    // Makes the first attempt fail; returns the time of the next pass it asked for.
    std::function<std::optional<std::int64_t>(Desk&)> fail;
    // The log line that says so.
    const char* logged;
    // Puts the server right again.
    std::function<void(Desk&)> mend;
  } cases[] = {
      {"no server to ask for its capabilities",
       [](Desk& desk) {
         desk.server.capabilitiesAnswer =
             Error{"test", 5, "org.freedesktop.DBus.Error.ServiceUnknown: nobody there"};
         return desk.pass();
       },
       "cannot ask the notification server for its capabilities: "
       "org.freedesktop.DBus.Error.ServiceUnknown: nobody there; 1 notification(s) wait",
       [](Desk& desk) { desk.server.capabilitiesAnswer = std::vector<std::string>{"body"}; }},
      {"Notify cannot be sent",
       [](Desk& desk) {
         desk.server.sendFailure = Error{"test", ENOTCONN, "Transport endpoint is not connected"};
         return desk.pass();
       },
       "cannot show a on the desktop: Transport endpoint is not connected",
       [](Desk& desk) { desk.server.sendFailure.reset(); }},
      {"the server refuses Notify",
       [](Desk& desk) {
         desk.pass(/*answer=*/false);
         return desk.answer(desk.server.sent.back().call,
                            Error{"test", EIO, "org.freedesktop.DBus.Error.Failed: no"});
       },
       "cannot show a on the desktop: org.freedesktop.DBus.Error.Failed: no", [](Desk&) {}},
      {"Notify has no reply in time",
       [](Desk& desk) {
         desk.pass(/*answer=*/false);
         return desk.answer(desk.server.sent.back().call, noReply());
       },
       "cannot show a on the desktop: org.freedesktop.DBus.Error.NoReply", [](Desk&) {}},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    Desk desk(dir_.file("case-" + std::to_string(i)), clock_, agent_);
    desk.schedule("a", desk.nowMs(), "Due now");
    desk.schedule("later", desk.nowMs() + 3 * kHourMs);

    const std::optional<std::int64_t> next = cases[i].fail(desk);
    EXPECT_EQ(next, desk.nowMs() + kMinuteMs) << cases[i].name << ": tried again in a minute";
    EXPECT_THAT(desk.logger.linesContaining(cases[i].logged), SizeIs(1)) << cases[i].name;
    EXPECT_EQ(desk.status("a"), DesktopStatus::kWaiting) << cases[i].name;

    cases[i].mend(desk);
    clock_.advance(60);
    desk.pass();
    EXPECT_THAT(desk.server.sent, Not(IsEmpty())) << cases[i].name;
    EXPECT_EQ(desk.server.sent.back().notification.summary, "Due now") << cases[i].name;
    EXPECT_EQ(desk.status("a"), DesktopStatus::kShown) << cases[i].name;
    const std::size_t sent = desk.server.sent.size();
    desk.pass();
    desk.pass();
    EXPECT_THAT(desk.server.sent, SizeIs(sent)) << cases[i].name << ": shown once";
  }
}

TEST_F(DesktopPresenterTest, APresenterThatEndsBeforeTheAnswerLeavesTheReminderToTheNext) {
  desk_.schedule("a", desk_.nowMs());
  {
    Desk first(dir_.file("state"), clock_, agent_);
    first.pass(/*answer=*/false);
    ASSERT_THAT(first.server.sent, SizeIs(1));
    EXPECT_EQ(first.status("a"), DesktopStatus::kWaiting);
  }
  desk_.pass();
  EXPECT_THAT(desk_.server.sent, SizeIs(1));
  EXPECT_EQ(desk_.status("a"), DesktopStatus::kShown);
}

TEST_F(DesktopPresenterTest, NothingIsSentAgainWhileItsNotifyAwaitsAnAnswer) {
  desk_.schedule("a", desk_.nowMs());
  desk_.pass(/*answer=*/false);
  desk_.pass(/*answer=*/false);  // a Reload while the server thinks
  ASSERT_THAT(desk_.server.sent, SizeIs(1));

  // After a Notify without a reply, a pass tries again.
  desk_.answer(desk_.server.sent[0].call, noReply());
  desk_.pass(/*answer=*/false);
  EXPECT_THAT(desk_.server.sent, SizeIs(2));
}

TEST_F(DesktopPresenterTest, AMarkThatCannotBeWrittenIsWrittenByTheNextPass) {
  desk_.schedule("a", desk_.nowMs());
  desk_.pass(/*answer=*/false);
  desk_.files.failWhen(testing::FaultyFileSystem::Call::kWriteFileAtomically,
                       "notification-center.json", ENOSPC);
  desk_.answerAll();
  EXPECT_THAT(desk_.logger.linesContaining("cannot record that a was shown (the next pass does)"),
              SizeIs(1));
  // Shown all the same: its click counts, and one that cannot be recorded leaves it on the
  // desktop to be clicked again.
  desk_.presenter.actionInvoked(":1.5", 1, "default");
  EXPECT_THAT(desk_.logger.linesContaining("cannot record the click on a"), SizeIs(1));
  EXPECT_THAT(desk_.server.closed, IsEmpty());

  desk_.files.clearFaults();
  desk_.pass();
  desk_.pass();
  EXPECT_THAT(desk_.server.sent, SizeIs(1));
  EXPECT_EQ(desk_.status("a"), DesktopStatus::kShown);
  desk_.presenter.actionInvoked(":1.5", 1, "default");
  ASSERT_TRUE(agentRan());
  EXPECT_THAT(desk_.state().responses, SizeIs(1));
  EXPECT_EQ(desk_.status("a"), DesktopStatus::kHandled);
  EXPECT_THAT(desk_.server.closed, ElementsAre(ServerNotification{":1.5", 1}));
}

// Notify slower than its time limit: the notification may show after all, and then it counts.
TEST_F(DesktopPresenterTest, ALateReplyIsHonouredOnceOrClosed) {
  const ServerNotification late{":1.5", 7};
  struct Case {
    const char* name;
    // What happens between the missing reply and the late one.
    std::function<void(Desk&)> meanwhile;
    // Whether the late notification stays (else it is closed).
    bool stays;
  } cases[] = {
      {"nothing", [](Desk&) {}, true},
      {"tried again and shown", [](Desk& desk) { desk.pass(); }, false},
      {"withdrawn", [](Desk& desk) { desk.withdraw("a"); }, false},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    Desk desk(dir_.file("case-" + std::to_string(i)), clock_, agent_);
    desk.schedule("a", desk.nowMs());
    desk.pass(/*answer=*/false);
    const std::uint64_t call = desk.server.sent[0].call;
    desk.answer(call, noReply());
    cases[i].meanwhile(desk);

    EXPECT_EQ(desk.answer(call, late), std::nullopt) << cases[i].name;
    EXPECT_THAT(desk.logger.linesContaining("the notification server answered late: a is :1.5 #7"),
                SizeIs(1))
        << cases[i].name;
    if (cases[i].stays) {
      EXPECT_THAT(desk.server.closed, IsEmpty()) << cases[i].name;
      EXPECT_EQ(desk.status("a"), DesktopStatus::kShown) << cases[i].name;
      desk.pass();
      EXPECT_THAT(desk.server.sent, SizeIs(1)) << cases[i].name << ": not tried again";
      desk.presenter.actionInvoked(":1.5", 7, "default");
      EXPECT_THAT(desk.state().responses, SizeIs(1)) << cases[i].name;
    } else {
      EXPECT_THAT(desk.server.closed, ElementsAre(late)) << cases[i].name;
      desk.presenter.actionInvoked(":1.5", 7, "default");
      EXPECT_THAT(desk.state().responses, IsEmpty()) << cases[i].name;
    }
    // A second answer, or an answer to a call never made, is nobody's.
    EXPECT_EQ(desk.answer(call, ServerNotification{":1.5", 8}), std::nullopt) << cases[i].name;
    desk.answer(999, ServerNotification{":1.5", 9});
    desk.presenter.actionInvoked(":1.5", 8, "default");
    desk.presenter.actionInvoked(":1.5", 9, "default");
    EXPECT_THAT(desk.state().responses, SizeIs(cases[i].stays ? 1 : 0)) << cases[i].name;
  }
  ASSERT_TRUE(agentRan());
}

TEST_F(DesktopPresenterTest, OnlyTheLatestCallsWithoutAReplyAwaitALateOne) {
  desk_.schedule("a", desk_.nowMs());
  std::vector<std::uint64_t> calls;
  for (std::size_t n = 0; n <= DesktopPresenter::kLateNotifyCallsKept; ++n) {
    desk_.pass(/*answer=*/false);
    calls.push_back(desk_.server.sent.back().call);
    desk_.answer(calls.back(), noReply());
  }
  // The oldest is forgotten; the next oldest still counts.
  desk_.answer(calls[0], ServerNotification{":1.5", 1});
  EXPECT_EQ(desk_.status("a"), DesktopStatus::kWaiting);
  desk_.answer(calls[1], ServerNotification{":1.5", 2});
  EXPECT_EQ(desk_.status("a"), DesktopStatus::kShown);
}

TEST_F(DesktopPresenterTest, WhatFellDueMoreThanADayAgoIsPassedOverAndLogged) {
  desk_.schedule("old", desk_.nowMs() - 25 * kHourMs, "Two days ago");
  desk_.schedule("recent", desk_.nowMs() - kHourMs, "An hour ago");

  desk_.pass();
  desk_.pass();
  EXPECT_THAT(desk_.server.summaries(), ElementsAre("An hour ago"));
  EXPECT_THAT(desk_.logger.linesContaining("not shown, fell due more than 24 hours ago: old"),
              SizeIs(1));
  EXPECT_THAT(desk_.logger.linesContaining("fell due more than 24 hours ago: recent"), IsEmpty());
  EXPECT_EQ(desk_.status("old"), DesktopStatus::kHandled);
  EXPECT_EQ(desk_.status("recent"), DesktopStatus::kShown);
}

TEST_F(DesktopPresenterTest, WhatLeavesTheDeliveredListIsClosedAtTheServerThatShowedIt) {
  desk_.schedule("a", desk_.nowMs());
  desk_.pass();
  // The server restarts under another name and hands out id 1 again.
  desk_.server.restart(":1.9");
  desk_.schedule("b", desk_.nowMs());
  desk_.pass();
  ASSERT_THAT(desk_.server.notified, SizeIs(2));

  desk_.withdraw("a");
  desk_.pass();
  desk_.pass();
  EXPECT_THAT(desk_.server.closed, ElementsAre(ServerNotification{":1.5", 1}));

  // A close that fails is not tried again.
  desk_.server.closeFailure = Error{"test", 3, "org.freedesktop.DBus.Error.NameHasNoOwner: gone"};
  desk_.withdraw("b");
  desk_.pass();
  desk_.pass();
  EXPECT_THAT(desk_.server.closed,
              ElementsAre(ServerNotification{":1.5", 1}, ServerNotification{":1.9", 1}));
  EXPECT_THAT(desk_.logger.linesContaining("cannot close b: org.freedesktop.DBus.Error."),
              SizeIs(1));
}

TEST_F(DesktopPresenterTest, OnlyTheDefaultActionFromTheServerThatShowedItIsAClickOnce) {
  desk_.schedule("a", desk_.nowMs());
  desk_.pass();
  desk_.server.restart(":1.9");
  desk_.schedule("b", desk_.nowMs());
  desk_.pass();  // a is ":1.5" #1, b is ":1.9" #1

  struct Case {
    const char* sender;
    std::uint32_t id;
    const char* action;
  } ignored[] = {
      {":1.7", 1, "default"},  // another connection on the bus
      {":1.5", 2, "default"},  // an id the server never gave
      {":1.9", 1, "snooze"},   // another action
      {"", 1, "default"},      // a message that names no sender
  };
  for (std::size_t i = 0; i < std::size(ignored); ++i) {
    desk_.presenter.actionInvoked(ignored[i].sender, ignored[i].id, ignored[i].action);
    EXPECT_THAT(desk_.state().responses, IsEmpty()) << "case " << i;
  }
  EXPECT_THAT(desk_.logger.linesContaining("click on"), IsEmpty());
  // Another action of the server on b is no click, but b is closed after it, as after any action.
  EXPECT_THAT(desk_.server.closed, ElementsAre(ServerNotification{":1.9", 1}));
  desk_.server.closed.clear();

  desk_.presenter.actionInvoked(":1.9", 1, "default");
  const CenterState state = desk_.state();
  ASSERT_THAT(state.responses, SizeIs(1));
  EXPECT_EQ(state.responses[0].actionIdentifier, kDefaultActionIdentifier);
  EXPECT_EQ(state.responses[0].notification.request.identifier, "b");
  ASSERT_TRUE(agentRan());
  EXPECT_THAT(desk_.logger.linesContaining("click on b: started " + agent_), SizeIs(1));
  // Closed after the click (no "resident" hint was sent), also where the server would keep it; a
  // server that keeps it all the same gets no second response from a second click (or the signal
  // twice).
  EXPECT_THAT(desk_.server.closed, ElementsAre(ServerNotification{":1.9", 1}));
  desk_.server.closed.clear();
  desk_.presenter.actionInvoked(":1.9", 1, "default");
  EXPECT_THAT(desk_.state().responses, SizeIs(1));
  desk_.presenter.actionInvoked(":1.9", 1, "default");
  EXPECT_THAT(desk_.state().responses, SizeIs(1));
  EXPECT_THAT(desk_.logger.linesContaining("a repeated action on b is ignored"), SizeIs(1))
      << "a burst of repeats is said once";
  // Still closed when it is withdrawn (the server never said it was gone).
  desk_.withdraw("b");
  desk_.pass();
  EXPECT_THAT(desk_.server.closed, ElementsAre(ServerNotification{":1.9", 1}));

  // Withdrawn before the next pass: the click finds nothing to answer and starts nothing.
  desk_.withdraw("a");
  desk_.presenter.actionInvoked(":1.5", 1, "default");
  EXPECT_THAT(desk_.state().responses, SizeIs(1));
  EXPECT_THAT(desk_.logger.linesContaining("click on a ignored: it is no longer delivered"),
              SizeIs(1));
  EXPECT_EQ(agentRuns(), "ran with 0\n");
}

// The actions of a notification's category are offered beside the default action when the server
// shows actions, and one invoked comes back as a response with its identifier, once; without the
// capability, or without the category in the state, only the default action is offered.
TEST_F(DesktopPresenterTest, CategoryActionsAreOfferedAndComeBackAsResponses) {
  const NotificationCategory reminders{
      "quorvel.reminder", {{"snooze-1h", "In 1 hour"}, {"snooze-tomorrow", "Tomorrow"}}};
  const std::vector<std::string> withActions = {
      "default", "Open", "snooze-1h", "In 1 hour", "snooze-tomorrow", "Tomorrow"};
  const std::vector<std::string> clickOnly = {"default", "Open"};
  struct Case {
    const char* name;
    std::vector<std::string> capabilities;
    std::vector<NotificationCategory> registered;
    const char* category;
    std::vector<std::string> offered;
  } cases[] = {
      {"offered", {"actions", "body"}, {reminders}, "quorvel.reminder", withActions},
      {"a server without actions", {"body"}, {reminders}, "quorvel.reminder", {}},
      {"a category that was never registered", {"actions"}, {}, "quorvel.reminder", clickOnly},
      {"a notification without a category", {"actions"}, {reminders}, "", clickOnly},
  };
  for (const Case& c : cases) {
    testing::TempDir dir;
    Desk desk(dir.file("state"), clock_, agent_);
    desk.server.capabilitiesAnswer = c.capabilities;
    StoredNotification entry;
    entry.request.identifier = "a";
    entry.request.content.categoryIdentifier = c.category;
    entry.fireAtMs = desk.nowMs();
    ASSERT_TRUE(desk.store.update([&](CenterState& state) {
      state.categories = c.registered;
      state.pending.push_back(entry);
      return true;
    }));
    desk.pass();
    ASSERT_THAT(desk.server.notified, SizeIs(1)) << c.name;
    EXPECT_EQ(desk.server.notified[0].actions, c.offered) << c.name;

    // An action that was not offered is no response.
    desk.presenter.actionInvoked(":1.5", 1, "snooze-2h");
    EXPECT_THAT(desk.state().responses, IsEmpty()) << c.name;
    desk.presenter.actionInvoked(":1.5", 1, "snooze-1h");
    desk.presenter.actionInvoked(":1.5", 1, "snooze-tomorrow");
    const CenterState state = desk.state();
    if (c.offered != withActions) {
      EXPECT_THAT(state.responses, IsEmpty()) << c.name;
      continue;
    }
    ASSERT_THAT(state.responses, SizeIs(1)) << c.name;
    EXPECT_EQ(state.responses[0].actionIdentifier, "snooze-1h") << c.name;
    EXPECT_EQ(state.responses[0].notification.request.identifier, "a") << c.name;
    EXPECT_THAT(desk.server.closed, Not(IsEmpty())) << c.name;
    EXPECT_THAT(desk.logger.linesContaining("action snooze-1h on a: started " + agent_), SizeIs(1))
        << desk.logger.text();
  }
  ASSERT_TRUE(agentRan());
}

// A server may send ActionInvoked before its answer to Notify. Such a signal is held while a
// Notify awaits its answer, for at most the call's time limit, and applied when the answer names
// its sender and id; signals of others, or held too long, are not. A flood of signals from another
// connection does not push the server's out.
TEST_F(DesktopPresenterTest, AClickBeforeTheNotifyAnswerIsAppliedWhenTheAnswerComes) {
  struct Case {
    const char* name;
    ServerNotification clickedOn;  // the signal before the answer
    std::function<void(Desk&)> meanwhile;
    ServerNotification answer;
    bool clicked;
    // The signal came before the Notify call was made, when no answer was awaited.
    bool beforeTheCall = false;
  } cases[] = {
      {"the server's click", {":1.5", 1}, [](Desk&) {}, {":1.5", 1}, true},
      {"a flood from another connection besides",
       {":1.5", 1},
       [](Desk& desk) {
         for (std::uint32_t id = 0; id < 100; ++id) desk.presenter.actionInvoked(":1.7", id, "x");
       },
       {":1.5", 1},
       true},
      {"another connection's signal", {":1.7", 1}, [](Desk&) {}, {":1.5", 1}, false},
      {"another id", {":1.5", 2}, [](Desk&) {}, {":1.5", 1}, false},
      {"held past the call's time limit",
       {":1.5", 1},
       [&](Desk&) { clock_.advance(kServerCallTimeLimitMs / 1000.0 + 1); },
       {":1.5", 1},
       false},
      {"before the call was made", {":1.5", 1}, [](Desk&) {}, {":1.5", 1}, false, true},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    const Case& c = cases[i];
    Desk desk(dir_.file("case-" + std::to_string(i)), clock_, agent_);
    if (c.beforeTheCall) {
      desk.presenter.actionInvoked(c.clickedOn.server, c.clickedOn.id, "default");
    }
    desk.schedule("a", desk.nowMs());
    desk.pass(/*answer=*/false);
    if (!c.beforeTheCall) {
      desk.presenter.actionInvoked(c.clickedOn.server, c.clickedOn.id, "default");
    }
    EXPECT_THAT(desk.state().responses, IsEmpty());
    c.meanwhile(desk);
    desk.answer(desk.server.sent[0].call, c.answer);
    const CenterState state = desk.state();
    ASSERT_THAT(state.responses, SizeIs(c.clicked ? 1 : 0));
    EXPECT_EQ(desk.status("a"), c.clicked ? DesktopStatus::kHandled : DesktopStatus::kShown);
    if (c.clicked) {
      EXPECT_EQ(state.responses[0].notification.request.identifier, "a");
      EXPECT_THAT(desk.server.closed, ElementsAre(c.answer));
    } else {
      EXPECT_THAT(desk.server.closed, IsEmpty());
    }
  }
  ASSERT_TRUE(agentRan());
  EXPECT_EQ(agentRuns(), "ran with 0\nran with 0\n");
}

TEST_F(DesktopPresenterTest, RepeatedOrZeroIdsNeverOpenTheWrongReminder) {
  desk_.server.fixedId = 3;
  desk_.schedule("a", desk_.nowMs());
  desk_.pass();
  desk_.schedule("b", desk_.nowMs());
  desk_.pass();  // both ":1.5" #3
  EXPECT_THAT(desk_.logger.linesContaining(
                  "the notification server gave :1.5 #3 to b as well as to a: a click on it goes "
                  "to b"),
              SizeIs(1));
  // Withdrawing a must not close #3, which is b's now.
  desk_.withdraw("a");
  desk_.pass();
  EXPECT_THAT(desk_.server.closed, IsEmpty());
  desk_.presenter.actionInvoked(":1.5", 3, "default");
  ASSERT_THAT(desk_.state().responses, SizeIs(1));
  EXPECT_EQ(desk_.state().responses[0].notification.request.identifier, "b");

  // Id 0 names no notification: shown and handled, but no click is acted on.
  desk_.server.fixedId = 0;
  desk_.schedule("c", desk_.nowMs());
  desk_.pass();
  EXPECT_EQ(desk_.status("c"), DesktopStatus::kHandled);
  EXPECT_THAT(desk_.logger.linesContaining("the notification server :1.5 gave no id (0) to c"),
              SizeIs(1));
  desk_.presenter.actionInvoked(":1.5", 0, "default");
  EXPECT_THAT(desk_.state().responses, SizeIs(1));
  desk_.pass();
  EXPECT_THAT(desk_.server.sent, SizeIs(3));
  ASSERT_TRUE(agentRan());
}

TEST_F(DesktopPresenterTest, NotificationClosedByTheServerIsForgotten) {
  desk_.schedule("a", desk_.nowMs());
  desk_.schedule("b", desk_.nowMs());
  desk_.pass();  // ":1.5" #1 and #2

  desk_.presenter.notificationClosed(":1.7", 1, kClosedDismissed);  // not the server: ignored
  EXPECT_EQ(desk_.status("a"), DesktopStatus::kShown);
  desk_.presenter.notificationClosed(":1.5", 2, kClosedDismissed);
  EXPECT_EQ(desk_.status("b"), DesktopStatus::kHandled) << "the person dismissed it";
  desk_.presenter.actionInvoked(":1.5", 2, "default");
  EXPECT_THAT(desk_.state().responses, IsEmpty()) << "a click on a forgotten notification";

  desk_.withdraw("a");
  desk_.withdraw("b");
  desk_.pass();
  EXPECT_THAT(desk_.server.closed, ElementsAre(ServerNotification{":1.5", 1}));
}

TEST_F(DesktopPresenterTest, TheBusSaysWhenTheServerComesAndGoes) {
  desk_.schedule("a", desk_.nowMs());
  desk_.schedule("b", desk_.nowMs());
  desk_.pass();  // ":1.5" #1 and #2

  // A server gaining the name: a pass at once (what waits is shown).
  EXPECT_EQ(desk_.presenter.nameOwnerChanged("org.freedesktop.Notifications", "", ":1.9"),
            desk_.nowMs());
  EXPECT_THAT(desk_.logger.linesContaining("the notification server is :1.9: a pass is due"),
              SizeIs(1));
  EXPECT_EQ(desk_.presenter.nameOwnerChanged("org.freedesktop.Notifications", ":1.9", ""),
            std::nullopt);
  EXPECT_EQ(desk_.presenter.nameOwnerChanged("org.example.Other", "", ":1.8"), std::nullopt);

  // The server that showed a and b leaves the bus: they went with it, and its ids mean nothing.
  desk_.presenter.nameOwnerChanged(":1.6", ":1.6", "");  // someone else
  EXPECT_THAT(desk_.logger.linesContaining("left the bus"), IsEmpty());
  desk_.presenter.nameOwnerChanged(":1.5", ":1.5", "");
  EXPECT_THAT(desk_.logger.linesContaining("the notification server :1.5 left the bus; the 2 "
                                           "reminder(s) it showed wait to be shown again"),
              SizeIs(1));
  EXPECT_EQ(desk_.status("a"), DesktopStatus::kWaiting);
  EXPECT_EQ(desk_.status("b"), DesktopStatus::kWaiting);
  desk_.withdraw("a");
  desk_.pass();
  EXPECT_THAT(desk_.server.closed, IsEmpty());
}

// GNOME Shell keeps 3 notifications per application and closes the oldest as expired when a 4th
// comes. Six reminders due together: the presenter learns the server's room from those closes,
// shows no more at once from then on, says on the newest how many more wait, and as the person
// dismisses what is shown one at a time, the earliest waiting one comes: all six reach them.
TEST_F(DesktopPresenterTest, AServerThatKeepsThreeAtOnceHasEveryReminderShownInTurn) {
  desk_.keeps = 3;
  const std::int64_t due = desk_.nowMs();
  for (int n = 1; n <= 6; ++n) desk_.schedule("r" + std::to_string(n), due + n, "Reminder");
  clock_.advance(1);
  desk_.pass();
  ASSERT_THAT(desk_.server.sent, SizeIs(6)) << "nothing learned yet: all at once";
  for (const char* identifier : {"r1", "r2", "r3"}) {
    EXPECT_EQ(desk_.status(identifier), DesktopStatus::kWaiting) << identifier;
  }
  for (const char* identifier : {"r4", "r5", "r6"}) {
    EXPECT_EQ(desk_.status(identifier), DesktopStatus::kShown) << identifier;
  }
  EXPECT_THAT(desk_.logger.linesContaining("took r1 away for a newer one of ours"), SizeIs(1));

  // While the server settles, nothing new is sent.
  desk_.pass();
  EXPECT_THAT(desk_.server.sent, SizeIs(6));
  clock_.advance(DesktopPresenter::kSettleMs / 1000.0);
  desk_.pass();
  EXPECT_THAT(desk_.logger.linesContaining(
                  "the notification server :1.5 keeps 3 of this application's notifications"),
              SizeIs(1));
  EXPECT_EQ(desk_.state().desktopLimit, (DesktopLimit{"bus-1", ":1.5", 3}));
  // The newest one says how many wait: updated in place at its server, without a sound.
  ASSERT_THAT(desk_.server.sent, SizeIs(7));
  const FakeNotificationServer::Sent& line = desk_.server.sent[6];
  EXPECT_EQ(line.notification.replacesId, 6u);
  EXPECT_EQ(line.destination, ":1.5");
  EXPECT_TRUE(line.notification.suppressSound);
  for (const auto& [hint, value] : line.notification.hints) EXPECT_NE(hint, "sound-name");
  EXPECT_THAT(line.notification.body, HasSubstr("3 more reminders waiting"));
  EXPECT_THAT(desk_.live, SizeIs(3));

  // The person dismisses the oldest on the desktop, one at a time.
  auto onDesktopAs = [&](std::uint32_t id) {
    for (const StoredNotification& entry : desk_.state().delivered) {
      if (entry.desktopPlace && entry.desktopPlace->id == id) return entry.request.identifier;
    }
    return std::string("?");
  };
  std::vector<std::string> dismissed;
  for (int turn = 0; turn < 6 && !desk_.live.empty(); ++turn) {
    const std::uint32_t oldest = desk_.live.front();
    dismissed.push_back(onDesktopAs(oldest));
    desk_.closed(oldest, kClosedDismissed);
    desk_.pass();
    EXPECT_LE(desk_.live.size(), 3u) << "turn " << turn;
  }
  EXPECT_THAT(dismissed, ElementsAre("r4", "r5", "r6", "r1", "r2", "r3"));
  for (int n = 1; n <= 6; ++n) {
    EXPECT_EQ(desk_.status("r" + std::to_string(n)), DesktopStatus::kHandled) << n;
  }
  // The earliest waiting came first, each saying how many were left then. The older ones keep
  // what they said: no update brings their banner back.
  std::vector<std::string> bodies;
  std::size_t updates = 0;
  for (const FakeNotificationServer::Sent& sent : desk_.server.sent) {
    if (sent.notification.replacesId == 0) bodies.push_back(sent.notification.body);
    if (sent.notification.replacesId != 0) ++updates;
  }
  ASSERT_THAT(bodies, SizeIs(9));
  EXPECT_EQ(bodies[6], "2 more reminders waiting");
  EXPECT_EQ(bodies[7], "1 more reminder waiting");
  EXPECT_EQ(bodies[8], "");
  EXPECT_EQ(updates, 1u);

  // Four more fall due: three are shown, the last saying one more waits. Another falls due while
  // the desktop is full: the newest says so, updated in place and without a sound.
  for (int n = 7; n <= 10; ++n) desk_.schedule("r" + std::to_string(n), desk_.nowMs() + n);
  clock_.advance(1);
  desk_.pass();
  ASSERT_THAT(desk_.server.sent, SizeIs(13));
  EXPECT_EQ(desk_.server.sent[12].notification.body, "1 more reminder waiting");
  desk_.schedule("r11", desk_.nowMs() + 1);
  clock_.advance(1);
  desk_.pass();
  ASSERT_THAT(desk_.server.sent, SizeIs(14));
  const DesktopNotification& updated = desk_.server.sent[13].notification;
  EXPECT_EQ(updated.replacesId, desk_.live.back());
  EXPECT_EQ(updated.body, "2 more reminders waiting");
  EXPECT_TRUE(updated.suppressSound);
  desk_.pass();
  EXPECT_THAT(desk_.server.sent, SizeIs(14)) << "said once";
  EXPECT_THAT(desk_.server.closed, IsEmpty()) << "nothing of the person's was taken away";
}

// A close on the server's own timer (dunst set to expire everything, say) is not the person's
// answer: shown once more, and after a second expiry left to the next presenter, never in a loop.
// On a server that neither keeps notifications nor offers actions, expiring is how every
// notification ends.
TEST_F(DesktopPresenterTest, WhatTheServersTimerTakesAwayIsShownOnceMorePerPresenter) {
  desk_.schedule("a", desk_.nowMs(), "Due now");
  desk_.pass();
  ASSERT_THAT(desk_.server.sent, SizeIs(1));
  clock_.advance(10);
  EXPECT_EQ(desk_.closed(1, kClosedExpired), desk_.nowMs());
  EXPECT_EQ(desk_.status("a"), DesktopStatus::kWaiting);
  desk_.pass();
  ASSERT_THAT(desk_.server.sent, SizeIs(2));
  EXPECT_THAT(desk_.logger.linesContaining("a expired on the notification server: shown once more"),
              SizeIs(1));
  clock_.advance(10);
  desk_.closed(2, kClosedUndefined);
  EXPECT_EQ(desk_.status("a"), DesktopStatus::kExpired);
  desk_.pass();
  desk_.pass();
  EXPECT_THAT(desk_.server.sent, SizeIs(2)) << "not again while this presenter runs";
  EXPECT_THAT(desk_.logger.linesContaining("shown when the presenter starts next"), SizeIs(1));

  Desk next(dir_.file("state"), clock_, agent_);
  next.pass();
  EXPECT_THAT(next.server.summaries(), ElementsAre("Due now"));
  EXPECT_EQ(next.status("a"), DesktopStatus::kShown);

  Desk osd(dir_.file("osd"), clock_, agent_);
  osd.server.capabilitiesAnswer = std::vector<std::string>{"body", "body-markup"};
  osd.schedule("b", osd.nowMs());
  osd.pass();
  ASSERT_THAT(osd.server.sent, SizeIs(1));
  EXPECT_THAT(osd.server.sent[0].notification.actions, IsEmpty());
  EXPECT_EQ(osd.server.sent[0].notification.expireTimeoutMs, -1);
  clock_.advance(10);
  osd.closed(1, kClosedExpired);
  osd.pass();
  EXPECT_EQ(osd.status("b"), DesktopStatus::kHandled);
  EXPECT_THAT(osd.server.sent, SizeIs(1));
}

// GNOME takes a sender's notifications away when it leaves the bus, KDE strips their actions: a
// presenter that starts shows again, once, what the person has not answered, after closing what
// the earlier one showed on the same bus. What was answered stays answered.
TEST_F(DesktopPresenterTest, APresenterThatStartsShowsAgainWhatThePersonHasNotAnswered) {
  const NotificationCategory reminders{"quorvel.reminder", {{"snooze-1h", "In 1 hour"}}};
  ASSERT_TRUE(desk_.store.update([&](CenterState& state) {
    state.categories = {reminders};
    return true;
  }));
  for (const char* identifier : {"a", "b", "c"}) {
    StoredNotification entry;
    entry.request.identifier = identifier;
    entry.request.content.title = std::string("Reminder ") + identifier;
    entry.request.content.categoryIdentifier = "quorvel.reminder";
    entry.fireAtMs = desk_.nowMs();
    ASSERT_TRUE(desk_.store.update([&](CenterState& state) {
      state.pending.push_back(entry);
      return true;
    }));
  }
  desk_.pass();  // a, b, c are ":1.5" #1, #2, #3
  desk_.closed(2, kClosedDismissed);
  desk_.presenter.actionInvoked(":1.5", 3, "default");
  ASSERT_TRUE(agentRan());

  Desk again(dir_.file("state"), clock_, agent_);
  again.pass();
  EXPECT_THAT(again.server.closed, ElementsAre(ServerNotification{":1.5", 1}));
  ASSERT_THAT(again.server.sent, SizeIs(1));
  EXPECT_EQ(again.server.sent[0].notification.summary, "Reminder a");
  EXPECT_EQ(again.server.sent[0].notification.actions,
            (std::vector<std::string>{"default", "Open", "snooze-1h", "In 1 hour"}));
  EXPECT_THAT(again.logger.linesContaining("showing again 1 reminder(s) that an earlier presenter "
                                           "showed and the person has not answered; closing the "
                                           "1 it showed on this bus first"),
              SizeIs(1));
  EXPECT_EQ(again.status("b"), DesktopStatus::kHandled);
  EXPECT_EQ(again.status("c"), DesktopStatus::kHandled);
  again.pass();
  EXPECT_THAT(again.server.sent, SizeIs(1)) << "once";

  // At the next login, on a new bus: nothing of the earlier bus is closed, and it is shown again.
  Desk login(dir_.file("state"), clock_, agent_);
  login.server.bus = "bus-2";
  login.pass();
  EXPECT_THAT(login.server.closed, IsEmpty());
  EXPECT_THAT(login.server.summaries(), ElementsAre("Reminder a"));
  EXPECT_EQ(login.state().delivered.at(0).desktopPlace, (DesktopPlace{"bus-2", ":1.5", 1}));
}

// A server that leaves the bus took what it showed with it: those reminders wait, and the next
// server shows them; what the earlier one learned of its room does not hold for the next.
TEST_F(DesktopPresenterTest, WhatAServerTookWithItIsShownByTheNext) {
  desk_.keeps = 1;
  desk_.schedule("a", desk_.nowMs(), "Reminder a");
  desk_.schedule("b", desk_.nowMs() + 1, "Reminder b");
  clock_.advance(1);
  desk_.pass();  // b displaces a
  clock_.advance(DesktopPresenter::kSettleMs / 1000.0);
  desk_.pass();
  ASSERT_EQ(desk_.state().desktopLimit, (DesktopLimit{"bus-1", ":1.5", 1}));

  desk_.presenter.nameOwnerChanged(":1.5", ":1.5", "");
  EXPECT_EQ(desk_.status("b"), DesktopStatus::kWaiting);
  EXPECT_EQ(desk_.state().desktopLimit, std::nullopt);
  desk_.server.restart(":1.9");
  desk_.keeps.reset();
  desk_.live.clear();
  EXPECT_EQ(desk_.presenter.nameOwnerChanged("org.freedesktop.Notifications", "", ":1.9"),
            desk_.nowMs());
  const std::size_t before = desk_.server.sent.size();
  desk_.pass();
  std::vector<std::string> shown;
  for (std::size_t i = before; i < desk_.server.sent.size(); ++i) {
    shown.push_back(desk_.server.sent[i].notification.summary);
  }
  EXPECT_THAT(shown, ElementsAre("Reminder a", "Reminder b"));
  EXPECT_EQ(desk_.status("a"), DesktopStatus::kShown);
}

// KDE sends ActivationToken before ActionInvoked: the agent started for the click gets it, so
// that the host's window may come to the front. Only the showing server's token for that
// notification counts, and only a plain one.
TEST_F(DesktopPresenterTest, TheServersActivationTokenGoesToTheAgent) {
  const std::string seen = dir_.file("tokens");
  const std::string agent = dir_.file("token-agent");
  testing::writeScript(
      agent, "echo \"${XDG_ACTIVATION_TOKEN-none}|${DESKTOP_STARTUP_ID-none}\" >> '" + seen + "'");
  struct Case {
    const char* name;
    const char* wayland;  // WAYLAND_DISPLAY, or none
    const char* sender;
    std::uint32_t id;
    std::string token;
    const char* received;
  } cases[] = {
      {"on X11", nullptr, ":1.5", 1, "kwin-42", "kwin-42|kwin-42"},
      {"on Wayland", "wayland-0", ":1.5", 1, "kwin-43", "kwin-43|none"},
      {"from another connection", nullptr, ":1.7", 1, "kwin-44", "none|none"},
      {"for another notification", nullptr, ":1.5", 2, "kwin-45", "none|none"},
      {"not plain", nullptr, ":1.5", 1, "kwin 46\nX=1", "none|none"},
      {"too long", nullptr, ":1.5", 1,
       std::string(DesktopPresenter::kMaxActivationTokenBytes + 1, 'k'), "none|none"},
  };
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const std::string savedWayland = wayland != nullptr ? wayland : "";
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    if (cases[i].wayland != nullptr) {
      setenv("WAYLAND_DISPLAY", cases[i].wayland, 1);
    } else {
      unsetenv("WAYLAND_DISPLAY");
    }
    Desk desk(dir_.file("case-" + std::to_string(i)), clock_, agent);
    desk.schedule("a", desk.nowMs());
    desk.pass();
    desk.presenter.activationToken(cases[i].sender, cases[i].id, cases[i].token);
    desk.presenter.actionInvoked(":1.5", 1, "default");
    ASSERT_TRUE(testing::waitFor(kAgentDeadlineSeconds, [&] {
      if (!files_.fileExists(seen)) return false;
      const std::string text = testing::readFileOrDie(seen);
      return std::count(text.begin(), text.end(), '\n') == static_cast<std::ptrdiff_t>(i + 1);
    }));
  }
  if (wayland != nullptr) {
    setenv("WAYLAND_DISPLAY", savedWayland.c_str(), 1);
  } else {
    unsetenv("WAYLAND_DISPLAY");
  }
  std::vector<std::string> received;
  for (const Case& each : cases) received.push_back(each.received);
  std::vector<std::string> lines;
  const std::string text = testing::readFileOrDie(seen);
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  EXPECT_EQ(lines, received);
}

TEST_F(DesktopPresenterTest, TheHostsIconGoesWithEveryNotification) {
  const std::string first = dir_.file("apps-1");
  const std::string second = dir_.file("apps-2");
  const std::string entry = std::string("/") + kHostDesktopEntryName;
  struct Case {
    const char* name;
    std::function<void()> setUp;
    const char* icon;
    const char* logged;  // empty: nothing
  } cases[] = {
      {"no entry",
       [&] {
         testing::makeDirsOrDie(first);
         testing::makeDirsOrDie(second);
       },
       "", ""},
      {"an entry further down",
       [&] { testing::writeFileOrDie(second + entry, "[Desktop Entry]\nIcon=quorvel\n"); },
       "quorvel", ""},
      {"the first entry found wins",
       [&] {
         testing::writeFileOrDie(first + entry, "[Desktop Entry]\nIcon=/opt/quorvel/icon.png\n");
       },
       "/opt/quorvel/icon.png", ""},
      {"an entry that is no key file",
       [&] { testing::writeFileOrDie(first + entry, "Icon=quorvel\n"); }, "",
       "notifications are shown without the host's icon: "},
      {"an entry that cannot be read",
       [&] {
         EXPECT_TRUE(files_.removeItem(first + entry));
         testing::makeDirsOrDie(first + entry);
       },
       "", "notifications are shown without the host's icon: cannot read "},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    cases[i].setUp();
    Desk desk(dir_.file("case-" + std::to_string(i)), clock_, agent_, {first, second});
    desk.schedule("a", desk.nowMs());
    desk.schedule("b", desk.nowMs());
    desk.pass();
    ASSERT_THAT(desk.server.sent, SizeIs(2)) << cases[i].name;
    for (const auto& sent : desk.server.sent) {
      EXPECT_EQ(sent.notification.appIcon, cases[i].icon) << cases[i].name;
    }
    const std::string logged = cases[i].logged;
    EXPECT_THAT(desk.logger.linesContaining("without the host's icon"),
                SizeIs(logged.empty() ? 0 : 1))
        << cases[i].name;
    if (!logged.empty()) {
      EXPECT_THAT(desk.logger.linesContaining(logged), SizeIs(1)) << cases[i].name;
    }
  }
}

TEST_F(DesktopPresenterTest, TheNextPassIsDueAtTheEarliestPendingFireTime) {
  struct Case {
    std::vector<std::int64_t> pendingFromNowMs;
    std::int64_t nextFromNowMs;
  } cases[] = {
      {{5 * kMinuteMs, 2 * kMinuteMs, 30 * kMinuteMs}, 2 * kMinuteMs},
      // A request due now is delivered by the pass and counts no longer.
      {{0, 3 * kMinuteMs}, 3 * kMinuteMs},
      // At the latest an hour from now, also with nothing pending.
      {{3 * kHourMs}, kHourMs},
      {{}, kHourMs},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    Desk desk(dir_.file("case-" + std::to_string(i)), clock_, agent_);
    const std::int64_t now = desk.nowMs();
    for (std::size_t n = 0; n < cases[i].pendingFromNowMs.size(); ++n) {
      desk.schedule("r" + std::to_string(n), now + cases[i].pendingFromNowMs[n]);
    }
    EXPECT_EQ(desk.pass(), now + cases[i].nextFromNowMs) << "case " << i;
  }

  // A state that cannot be read is tried again in a minute.
  Desk broken(Error{"test", 2, "no folder for the state"}, clock_, agent_);
  EXPECT_EQ(broken.pass(), broken.nowMs() + kMinuteMs);
  EXPECT_THAT(broken.logger.linesContaining(
                  "cannot update the notification centre's state: no folder for the state"),
              SizeIs(1));
}

TEST_F(DesktopPresenterTest, TimesAtTheEndOfTheClockHold) {
  // A clock at its last millisecond: every wait is held there, never wrapped into the past.
  testing::SettableClock last(9.3e15);  // past the last millisecond int64 counts
  const std::int64_t end = std::numeric_limits<std::int64_t>::max();
  Desk broken(Error{"test", 2, "no folder for the state"}, last, agent_);
  EXPECT_EQ(broken.pass(), end);
  Desk desk(dir_.file("end"), last, agent_);
  EXPECT_EQ(desk.pass(), end);
  desk.schedule("a", end - 1);
  desk.server.sendFailure = Error{"test", EIO, "no"};
  EXPECT_EQ(desk.pass(), end);
}

TEST(PresenterTimerTest, ArmsForTheTimeAskedAndSaysWhenItCannot) {
  sd_event* event = nullptr;
  ASSERT_GE(sd_event_new(&event), 0);
  sd_event_source* timer = nullptr;
  ASSERT_GE(sd_event_add_time(
                event, &timer, CLOCK_REALTIME, 0, 1000,
                [](sd_event_source*, std::uint64_t, void*) { return 0; }, nullptr),
            0);
  struct Case {
    std::int64_t atMs;
    std::uint64_t usec;
  } cases[] = {
      {1'700'000'000'123, 1'700'000'000'123'000},
      {0, 1},
      {-5, 1},
      {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::uint64_t>::max() - 1},
  };
  for (const Case& each : cases) {
    EXPECT_GE(armPresenterTimer(timer, each.atMs), 0) << each.atMs;
    std::uint64_t usec = 0;
    ASSERT_GE(sd_event_source_get_time(timer, &usec), 0);
    EXPECT_EQ(usec, each.usec) << each.atMs;
    int enabled = SD_EVENT_OFF;
    ASSERT_GE(sd_event_source_get_enabled(timer, &enabled), 0);
    EXPECT_EQ(enabled, SD_EVENT_ONESHOT) << each.atMs;
  }
  // A loop that has ended cannot arm it again, and says so.
  ASSERT_GE(sd_event_exit(event, 0), 0);
  ASSERT_GE(sd_event_loop(event), 0);
  EXPECT_LT(armPresenterTimer(timer, 1'000), 0);
  sd_event_source_unref(timer);
  sd_event_unref(event);
}

// The log must never hold the user's business data, debug lines included.
TEST_F(DesktopPresenterTest, NoLogLineHoldsATitleOrABody) {
  const std::string title = "Invoice 7 from Quarzwerk GmbH is due";
  const std::string body = "Pay 1 250,00 \xE2\x82\xAC to Ostseeblick Bank by Friday";
  desk_.schedule("old", desk_.nowMs() - 30 * kHourMs, title, body);
  desk_.server.capabilitiesAnswer = Error{"test", 5, "no capabilities"};
  desk_.schedule("a", desk_.nowMs(), title, body);
  desk_.pass();
  desk_.server.capabilitiesAnswer = std::vector<std::string>{"body"};
  desk_.schedule("b", desk_.nowMs(), title, body);
  desk_.pass();
  desk_.server.sendFailure = Error{"test", 4, "org.freedesktop.DBus.Error.Disconnected: gone"};
  desk_.schedule("c", desk_.nowMs(), title, body);
  desk_.pass();
  desk_.server.sendFailure.reset();
  desk_.server.fixedId = 0;
  desk_.pass(/*answer=*/false);  // c
  desk_.answer(desk_.server.sent.back().call, noReply());
  desk_.answer(desk_.server.sent.back().call, ServerNotification{":1.5", 0});
  desk_.server.fixedId = 1;
  desk_.schedule("d", desk_.nowMs(), title, body);
  desk_.pass();

  desk_.presenter.actionInvoked(":1.7", 1, "default");
  desk_.presenter.actionInvoked(":1.5", 1, "default");
  desk_.presenter.actionInvoked(":1.5", 1, "default");
  ASSERT_TRUE(agentRan());
  desk_.presenter.notificationClosed(":1.5", 1, kClosedByCall);
  desk_.server.closeFailure = Error{"test", 3, "gone"};
  desk_.withdraw("b");
  desk_.pass();
  desk_.server.restart(":1.9");
  desk_.presenter.nameOwnerChanged("org.freedesktop.Notifications", "", ":1.9");
  desk_.schedule("e", desk_.nowMs(), title, body);
  desk_.pass();
  desk_.presenter.nameOwnerChanged(":1.9", ":1.9", "");

  // Every kind of line was written.
  for (const char* line :
       {"showed a as :1.5 #1", "not shown, fell due more than 24 hours ago", "cannot show c",
        "ignored ActionInvoked", "click on", "started", "acted on already", "cannot close b",
        "cannot ask the notification server", "answered late", "gave no id", "as well as to",
        "a pass is due", "left the bus"}) {
    EXPECT_THAT(desk_.logger.linesContaining(line), Not(IsEmpty())) << line;
  }
  const std::vector<testing::RecordingLogger::Line> lines = desk_.logger.lines();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    for (const std::string& secret :
         {title, body, std::string("Quarzwerk"), std::string("Ostseeblick")}) {
      EXPECT_THAT(lines[i].message, Not(HasSubstr(secret))) << "line " << i;
    }
  }
}

}  // namespace
}  // namespace quorvel
