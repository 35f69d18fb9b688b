#include "platform/linux/presenter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/time.h"
#include "platform/linux/desktop_notification.h"
#include "platform/linux/notification_server.h"
#include "platform/local/center_store.h"
#include "platform/posix/file_system_posix.h"
#include "tests/support/fakes.h"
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
// is ":1.5" until restart().
class FakeNotificationServer final : public NotificationServer {
 public:
  ErrorOr<std::vector<std::string>> capabilities() override { return capabilitiesAnswer; }

  ErrorOr<ServerNotification> notify(const DesktopNotification& notification) override {
    notified.push_back(notification);
    if (notifyFailure) return *notifyFailure;
    return ServerNotification{name_, nextId_++};
  }

  Status close(const ServerNotification& shown) override {
    closed.push_back(shown);
    if (closeFailure) return *closeFailure;
    return Status::Ok();
  }

  // The server started again: another unique name, and ids that count from 1 again.
  void restart(std::string name) {
    name_ = std::move(name);
    nextId_ = 1;
  }

  std::vector<std::string> summaries() const {
    std::vector<std::string> out;
    for (const DesktopNotification& notification : notified) out.push_back(notification.summary);
    return out;
  }

  ErrorOr<std::vector<std::string>> capabilitiesAnswer =
      std::vector<std::string>{"actions", "body", "body-markup"};
  std::optional<Error> notifyFailure;
  std::optional<Error> closeFailure;
  std::vector<DesktopNotification> notified;
  std::vector<ServerNotification> closed;

 private:
  std::string name_ = ":1.5";
  std::uint32_t nextId_ = 1;
};

// One presenter with a state folder, a server and a log of its own (debug lines included).
struct Desk {
  Desk(const ErrorOr<std::string>& folder, Clock& clock, const std::string& agent)
      : wallClock(clock),
        store(folder, files, clock, &logger),
        presenter(server, store, clock, logger, agent) {
    logger.setDebugEnabled(true);
  }

  std::int64_t nowMs() const { return millisecondsFromSeconds(wallClock.secondsSinceEpoch()); }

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

  Clock& wallClock;
  PosixFileSystem files;
  testing::RecordingLogger logger;
  CenterStore store;
  FakeNotificationServer server;
  DesktopPresenter presenter;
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
      {"sound-name", "message-new-instant"}};
  struct Case {
    ErrorOr<std::vector<std::string>> capabilities;
    std::string body;
  } cases[] = {
      {std::vector<std::string>{"actions", "body", "body-markup"},
       "M\xC3\xBCller &amp; S\xC3\xB6hne &lt;GmbH&gt;"},
      {std::vector<std::string>{"actions", "body"}, "M\xC3\xBCller & S\xC3\xB6hne <GmbH>"},
      // A server that cannot be asked is taken to show the body as written.
      {Error{"test", 5, "org.freedesktop.DBus.Error.ServiceUnknown: nobody there"},
       "M\xC3\xBCller & S\xC3\xB6hne <GmbH>"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    Desk desk(dir_.file("case-" + std::to_string(i)), clock_, agent_);
    desk.server.capabilitiesAnswer = cases[i].capabilities;
    desk.schedule("inv-7", desk.nowMs() + kMinuteMs, "Invoice <7> & more",
                  "M\xC3\xBCller & S\xC3\xB6hne <GmbH>");

    desk.presenter.passDue();
    EXPECT_THAT(desk.server.notified, IsEmpty()) << "case " << i << ": not due yet";

    clock_.advance(60);
    desk.presenter.passDue();
    ASSERT_THAT(desk.server.notified, SizeIs(1)) << "case " << i;
    EXPECT_EQ(
        desk.server.notified[0],
        (DesktopNotification{"Invoice <7> & more", cases[i].body, {"default", "Open"}, hints}))
        << "case " << i;
    EXPECT_EQ(desk.logger
                  .linesContaining("cannot ask the notification server for its capabilities: "
                                   "org.freedesktop.DBus.Error.ServiceUnknown: nobody there")
                  .size(),
              cases[i].capabilities ? 0u : 1u)
        << "case " << i;

    // Neither a later pass nor a presenter started again shows it a second time.
    desk.presenter.passDue();
    DesktopPresenter again(desk.server, desk.store, clock_, desk.logger, agent_);
    again.passDue();
    EXPECT_THAT(desk.server.notified, SizeIs(1)) << "case " << i;
    const CenterState state = desk.state();
    ASSERT_THAT(state.delivered, SizeIs(1)) << "case " << i;
    EXPECT_TRUE(state.delivered[0].desktopHandled) << "case " << i;
  }
}

TEST_F(DesktopPresenterTest, WhatFellDueMoreThanADayAgoIsPassedOverAndLogged) {
  desk_.schedule("old", desk_.nowMs() - 25 * kHourMs, "Two days ago");
  desk_.schedule("recent", desk_.nowMs() - kHourMs, "An hour ago");

  desk_.presenter.passDue();
  desk_.presenter.passDue();
  EXPECT_THAT(desk_.server.summaries(), ElementsAre("An hour ago"));
  EXPECT_THAT(desk_.logger.linesContaining("not shown, fell due more than 24 hours ago: old"),
              SizeIs(1));
  EXPECT_THAT(desk_.logger.linesContaining("fell due more than 24 hours ago: recent"), IsEmpty());
  for (const StoredNotification& entry : desk_.state().delivered) {
    EXPECT_TRUE(entry.desktopHandled) << entry.request.identifier;
  }
}

TEST_F(DesktopPresenterTest, WhatLeavesTheDeliveredListIsClosedAtTheServerThatShowedIt) {
  desk_.schedule("a", desk_.nowMs());
  desk_.presenter.passDue();
  // The server restarts under another name and hands out id 1 again.
  desk_.server.restart(":1.9");
  desk_.schedule("b", desk_.nowMs());
  desk_.presenter.passDue();
  ASSERT_THAT(desk_.server.notified, SizeIs(2));

  desk_.withdraw("a");
  desk_.presenter.passDue();
  desk_.presenter.passDue();
  EXPECT_THAT(desk_.server.closed, ElementsAre(ServerNotification{":1.5", 1}));

  // A close that fails is not tried again.
  desk_.server.closeFailure = Error{"test", 3, "org.freedesktop.DBus.Error.NameHasNoOwner: gone"};
  desk_.withdraw("b");
  desk_.presenter.passDue();
  desk_.presenter.passDue();
  EXPECT_THAT(desk_.server.closed,
              ElementsAre(ServerNotification{":1.5", 1}, ServerNotification{":1.9", 1}));
  EXPECT_THAT(desk_.logger.linesContaining("cannot close b: org.freedesktop.DBus.Error."),
              SizeIs(1));
}

TEST_F(DesktopPresenterTest, OnlyTheDefaultActionFromTheServerThatShowedItIsAClick) {
  desk_.schedule("a", desk_.nowMs());
  desk_.presenter.passDue();
  desk_.server.restart(":1.9");
  desk_.schedule("b", desk_.nowMs());
  desk_.presenter.passDue();  // a is ":1.5" #1, b is ":1.9" #1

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

  desk_.presenter.actionInvoked(":1.9", 1, "default");
  const CenterState state = desk_.state();
  ASSERT_THAT(state.responses, SizeIs(1));
  EXPECT_EQ(state.responses[0].actionIdentifier, kDefaultActionIdentifier);
  EXPECT_EQ(state.responses[0].notification.request.identifier, "b");
  ASSERT_TRUE(agentRan());
  EXPECT_THAT(desk_.logger.linesContaining("click on b: started " + agent_), SizeIs(1));

  // Withdrawn before the next pass: the click finds nothing to answer and starts nothing.
  desk_.withdraw("a");
  desk_.presenter.actionInvoked(":1.5", 1, "default");
  EXPECT_THAT(desk_.state().responses, SizeIs(1));
  EXPECT_THAT(desk_.logger.linesContaining("click on a ignored: it is no longer delivered"),
              SizeIs(1));
  EXPECT_EQ(agentRuns(), "ran with 0\n");
}

TEST_F(DesktopPresenterTest, NotificationClosedByTheServerIsForgotten) {
  desk_.schedule("a", desk_.nowMs());
  desk_.schedule("b", desk_.nowMs());
  desk_.presenter.passDue();  // ":1.5" #1 and #2

  desk_.presenter.notificationClosed(":1.7", 1);  // not the server: ignored
  desk_.presenter.notificationClosed(":1.5", 2);
  desk_.presenter.actionInvoked(":1.5", 2, "default");
  EXPECT_THAT(desk_.state().responses, IsEmpty()) << "a click on a forgotten notification";

  desk_.withdraw("a");
  desk_.withdraw("b");
  desk_.presenter.passDue();
  EXPECT_THAT(desk_.server.closed, ElementsAre(ServerNotification{":1.5", 1}));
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
    EXPECT_EQ(desk.presenter.passDue(), now + cases[i].nextFromNowMs) << "case " << i;
  }

  // A state that cannot be read is tried again in a minute.
  Desk broken(Error{"test", 2, "no folder for the state"}, clock_, agent_);
  EXPECT_EQ(broken.presenter.passDue(), broken.nowMs() + kMinuteMs);
  EXPECT_THAT(broken.logger.linesContaining(
                  "cannot update the notification centre's state: no folder for the state"),
              SizeIs(1));
}

// The log must never hold the user's business data, debug lines included.
TEST_F(DesktopPresenterTest, NoLogLineHoldsATitleOrABody) {
  const std::string title = "Invoice 7 from Quarzwerk GmbH is due";
  const std::string body = "Pay 1 250,00 \xE2\x82\xAC to Ostseeblick Bank by Friday";
  desk_.schedule("old", desk_.nowMs() - 30 * kHourMs, title, body);
  desk_.schedule("a", desk_.nowMs(), title, body);
  desk_.schedule("b", desk_.nowMs(), title, body);
  desk_.server.capabilitiesAnswer = Error{"test", 5, "no capabilities"};
  desk_.presenter.passDue();
  desk_.server.notifyFailure = Error{"test", 4, "org.freedesktop.DBus.Error.NoReply: late"};
  desk_.schedule("c", desk_.nowMs(), title, body);
  desk_.presenter.passDue();

  desk_.presenter.actionInvoked(":1.7", 1, "default");
  desk_.presenter.actionInvoked(":1.5", 1, "default");
  ASSERT_TRUE(agentRan());
  desk_.presenter.notificationClosed(":1.5", 1);
  desk_.server.closeFailure = Error{"test", 3, "gone"};
  desk_.withdraw("b");
  desk_.presenter.passDue();

  // Every kind of line was written.
  for (const char* line : {"showed a as :1.5 #1", "not shown, fell due more than 24 hours ago",
                           "cannot show c", "ignored ActionInvoked", "click on a: started",
                           "cannot close b", "cannot ask the notification server"}) {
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
