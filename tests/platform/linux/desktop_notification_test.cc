#include "platform/linux/desktop_notification.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "model/reminder.h"

namespace quorvel {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;

TEST(DesktopNotificationTest, MarkupEscapingShowsTheTextAsWritten) {
  struct Case {
    std::string text;
    std::string escaped;
  } cases[] = {
      {"M\xC3\xBCller & S\xC3\xB6hne", "M\xC3\xBCller &amp; S\xC3\xB6hne"},
      {"<b>bold</b>", "&lt;b&gt;bold&lt;/b&gt;"},
      {"say \"hi\" and 'bye'", "say &quot;hi&quot; and &apos;bye&apos;"},
      {"&amp; stays readable", "&amp;amp; stays readable"},
      {"1 250,00 \xE2\x82\xAC \xE2\x80\x94 due today.",
       "1 250,00 \xE2\x82\xAC \xE2\x80\x94 due today."},
      {"", ""},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(escapeMarkup(cases[i].text), cases[i].escaped) << "case " << i;
  }
}

TEST(DesktopNotificationTest, NotifyArgumentsFollowTheContentAndTheServer) {
  NotificationContent content;
  content.title = "Invoice <2041> & more";
  content.body = "M\xC3\xBCller & S\xC3\xB6hne";
  content.threadIdentifier = "quorvel.12.2027";
  content.userInfo = {{"deepLink", std::string("com.tamberlo.quorvel://notification/12")}};

  struct Case {
    bool sound;
    bool markup;
    const char* body;
    bool soundHint;
  } cases[] = {
      {true, true, "M\xC3\xBCller &amp; S\xC3\xB6hne", true},
      {true, false, "M\xC3\xBCller & S\xC3\xB6hne", true},
      {false, true, "M\xC3\xBCller &amp; S\xC3\xB6hne", false},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    content.sound = cases[i].sound;
    DesktopNotification notification = desktopNotificationFor(content, cases[i].markup);
    // The summary is plain text to every server.
    EXPECT_EQ(notification.summary, "Invoice <2041> & more") << "case " << i;
    EXPECT_EQ(notification.body, cases[i].body) << "case " << i;
    EXPECT_THAT(notification.actions, ElementsAre("default", "Open")) << "case " << i;
    std::vector<std::pair<std::string, std::string>> hints = {
        {"desktop-entry", "com.tamberlo.quorvel"}, {"category", "x-quorvel.reminder"}};
    if (cases[i].soundHint) hints.emplace_back("sound-name", "message-new-instant");
    EXPECT_EQ(notification.hints, hints) << "case " << i;
  }
}

StoredNotification stored(const std::string& identifier, std::int64_t fireAtMs,
                          bool handled = false) {
  StoredNotification entry;
  entry.request.identifier = identifier;
  entry.request.content.title = identifier + " title";
  entry.fireAtMs = fireAtMs;
  entry.desktopHandled = handled;
  return entry;
}

std::vector<std::string> identifiers(const std::vector<StoredNotification>& entries) {
  std::vector<std::string> out;
  for (const auto& entry : entries) out.push_back(entry.request.identifier);
  return out;
}

// A NUL in a title or description (a JSON "\u0000") would end the D-Bus string there: it is
// shown as U+FFFD and the text after it is kept, with or without body markup.
TEST(DesktopNotificationTest, ANulInTheTextIsShownAsAReplacementCharacter) {
  NotificationContent content;
  content.title = std::string("Invoice\0 2041", 13);
  content.body = std::string("Due <today>\0 and more", 21);
  EXPECT_EQ(desktopNotificationFor(content, false).summary, "Invoice\uFFFD 2041");
  EXPECT_EQ(desktopNotificationFor(content, false).body, "Due <today>\uFFFD and more");
  EXPECT_EQ(desktopNotificationFor(content, true).body, "Due &lt;today&gt;\uFFFD and more");
}

TEST(DesktopNotificationTest, WorkShowsWhatFellDueWithinTheWindowOnce) {
  constexpr std::int64_t kNow = 1'800'000'000'000;
  CenterState state;
  state.pending = {stored("later", kNow + 5000), stored("due", kNow), stored("soon", kNow + 10)};
  state.delivered = {
      stored("shown-before", kNow - 1000, /*handled=*/true),
      stored("agent-delivered", kNow - 2000),
      stored("at-window-edge", kNow - kDeliveryWindowMs),
      stored("too-old", kNow - kDeliveryWindowMs - 1),
  };

  DesktopWork work = takeDesktopWork(state, kNow);
  EXPECT_TRUE(work.changed);
  EXPECT_THAT(identifiers(work.toShow), ElementsAre("at-window-edge", "agent-delivered", "due"));
  EXPECT_THAT(work.passedOver, ElementsAre("too-old"));
  EXPECT_EQ(work.nextFireAtMs, kNow + 10);
  EXPECT_THAT(identifiers(state.pending), ElementsAre("later", "soon"));
  for (const StoredNotification& entry : state.delivered) {
    EXPECT_TRUE(entry.desktopHandled) << entry.request.identifier;
  }

  // A second look finds nothing new and changes nothing.
  CenterState before = state;
  DesktopWork again = takeDesktopWork(state, kNow + 5);
  EXPECT_FALSE(again.changed);
  EXPECT_THAT(again.toShow, IsEmpty());
  EXPECT_THAT(again.passedOver, IsEmpty());
  EXPECT_EQ(state, before);

  // Delivered again (a new fire time), the same identifier is shown again.
  state.pending.push_back(stored("shown-before", kNow + 20));
  DesktopWork redelivered = takeDesktopWork(state, kNow + 20);
  EXPECT_THAT(identifiers(redelivered.toShow), ElementsAre("soon", "shown-before"));
  EXPECT_EQ(redelivered.nextFireAtMs, kNow + 5000);
}

TEST(DesktopNotificationTest, WindowHoldsAtTheEarliestTime) {
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  CenterState state;
  state.delivered = {stored("earliest", kMin)};
  DesktopWork work = takeDesktopWork(state, kMin + 1);
  EXPECT_THAT(identifiers(work.toShow), ElementsAre("earliest"));
  EXPECT_FALSE(work.nextFireAtMs.has_value());
}

TEST(DesktopNotificationTest, FindDeliveredMatchesIdentifierAndFireTime) {
  CenterState state;
  state.delivered = {stored("a", 5), stored("b", 7)};
  EXPECT_EQ(findDelivered(state, "b", 7), &state.delivered[1]);
  EXPECT_EQ(findDelivered(state, "b", 5), nullptr);
  EXPECT_EQ(findDelivered(state, "c", 5), nullptr);
}

}  // namespace
}  // namespace quorvel
