#include "platform/linux/desktop_notification.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "model/reminder.h"

namespace quorvel {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;
using ::testing::SizeIs;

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
    DesktopNotification notification = desktopNotificationFor(
        content, ServerFeatures{cases[i].markup, true, true}, "/opt/quorvel/quorvel.svg");
    EXPECT_EQ(notification.appIcon, "/opt/quorvel/quorvel.svg") << "case " << i;
    // The summary is plain text to every server.
    EXPECT_EQ(notification.summary, "Invoice <2041> & more") << "case " << i;
    EXPECT_EQ(notification.body, cases[i].body) << "case " << i;
    EXPECT_THAT(notification.actions, ElementsAre("default", "Open")) << "case " << i;
    // No "resident": the server removes a clicked notification.
    std::vector<std::pair<std::string, std::string>> hints = {
        {"desktop-entry", "com.tamberlo.quorvel"}, {"category", "x-quorvel.reminder"}};
    if (cases[i].soundHint) hints.emplace_back("sound-name", "alarm-clock-elapsed");
    EXPECT_EQ(notification.hints, hints) << "case " << i;
    // Shown until the person clicks or dismisses it.
    EXPECT_EQ(notification.expireTimeoutMs, 0) << "case " << i;
  }
  EXPECT_EQ(desktopNotificationFor(content, ServerFeatures{}).appIcon, "");
}

// What the server announces decides whether actions are offered and whether a notification is
// asked to stay; the waiting line goes under the body.
TEST(DesktopNotificationTest, TheServersCapabilitiesDecideActionsAndTimeout) {
  NotificationContent content;
  content.title = "Invoice 2041";
  content.body = "Due <today>";
  const std::vector<NotificationAction> snooze = {{"snooze-1h", "In 1 hour"}};
  struct Case {
    std::vector<std::string> capabilities;
    std::vector<std::string> actions;
    std::int32_t expireTimeoutMs;
  } cases[] = {
      // GNOME Shell, KDE Plasma, notification-daemon
      {{"actions", "body", "body-markup", "persistence", "sound"},
       {"default", "Open", "snooze-1h", "In 1 hour"},
       0},
      // dunst: actions, and no persistence announced, yet it keeps what is asked to stay
      {{"actions", "body", "body-hyperlinks", "body-markup"},
       {"default", "Open", "snooze-1h", "In 1 hour"},
       0},
      {{"body", "persistence"}, {}, 0},
      // notify-osd: turns actions or a notification that never expires into a dialog
      {{"body", "body-markup", "x-canonical-append"}, {}, -1},
      {{}, {}, -1},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const DesktopNotification notification =
        desktopNotificationFor(content, ServerFeatures::of(cases[i].capabilities), "", snooze);
    EXPECT_EQ(notification.actions, cases[i].actions) << "case " << i;
    EXPECT_EQ(notification.expireTimeoutMs, cases[i].expireTimeoutMs) << "case " << i;
    EXPECT_EQ(notification.replacesId, 0u) << "case " << i;
    EXPECT_FALSE(notification.suppressSound) << "case " << i;
  }

  const ServerFeatures markup{.bodyMarkup = true, .actions = true};
  EXPECT_EQ(desktopNotificationFor(content, markup, "", {}, 2).body,
            "Due &lt;today&gt;\n\n2 more reminders waiting");
  EXPECT_EQ(desktopNotificationFor(content, ServerFeatures{}, "", {}, 1).body,
            "Due <today>\n\n1 more reminder waiting");
  content.body.clear();
  EXPECT_EQ(desktopNotificationFor(content, markup, "", {}, 5).body, "5 more reminders waiting");
  EXPECT_EQ(desktopNotificationFor(content, markup, "", {}, 0).body, "");
}

TEST(DesktopNotificationTest, TheIconIsTheEntrysIconNameOrAbsolutePath) {
  struct Case {
    std::string entry;
    std::optional<std::string> icon;  // none: an error
  } cases[] = {
      {"[Desktop Entry]\nType=Application\nIcon=com.tamberlo.quorvel\n", "com.tamberlo.quorvel"},
      {"[Desktop Entry]\nIcon=/opt/quorvel/share/quorvel.png\n", "/opt/quorvel/share/quorvel.png"},
      // An extension on a name is dropped, as the desktop drops it; "2.0" is no extension.
      {"[Desktop Entry]\nIcon=quorvel.png\n", "quorvel"},
      {"[Desktop Entry]\nIcon=quorvel.svg\n", "quorvel"},
      {"[Desktop Entry]\nIcon=quorvel-2.0\n", "quorvel-2.0"},
      // The key file's escapes and comments; a localised icon for another locale is not taken.
      {"# the host\n[Desktop Entry]\nIcon[de]=quorvel-de\nIcon=quorvel\\sicon\n", "quorvel icon"},
      // No icon.
      {"[Desktop Entry]\nName=Quorvel\n", ""},
      {"[Desktop Entry]\nIcon=\n", ""},
      {"[Other]\nIcon=quorvel\n", ""},
      // Neither a name nor an absolute path.
      {"[Desktop Entry]\nIcon=icons/quorvel.png\n", std::nullopt},
      {"[Desktop Entry]\nIcon=file:///opt/quorvel.png\n", std::nullopt},
      // No key file.
      {"Icon=quorvel\n", std::nullopt},
      {"[Desktop Entry]\nIcon=\xFF\n", std::nullopt},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const ErrorOr<std::string> icon = desktopEntryIcon(cases[i].entry);
    if (cases[i].icon) {
      ASSERT_TRUE(icon) << "case " << i << ": " << icon.error().description;
      EXPECT_EQ(icon.value(), *cases[i].icon) << "case " << i;
    } else {
      EXPECT_FALSE(icon) << "case " << i << ": " << (icon ? icon.value() : "");
    }
  }
}

StoredNotification stored(const std::string& identifier, std::int64_t fireAtMs,
                          DesktopStatus status = DesktopStatus::kUnseen) {
  StoredNotification entry;
  entry.request.identifier = identifier;
  entry.request.content.title = identifier + " title";
  entry.fireAtMs = fireAtMs;
  entry.desktopStatus = status;
  if (status == DesktopStatus::kShown) entry.desktopPlace = DesktopPlace{"bus-0", ":1.3", 9};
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
  const ServerFeatures plain{};
  const ServerFeatures markup{.bodyMarkup = true};
  EXPECT_EQ(desktopNotificationFor(content, plain).summary, "Invoice\uFFFD 2041");
  EXPECT_EQ(desktopNotificationFor(content, plain).body, "Due <today>\uFFFD and more");
  EXPECT_EQ(desktopNotificationFor(content, markup).body, "Due &lt;today&gt;\uFFFD and more");
}

TEST(DesktopNotificationTest, WorkShowsWhatFellDueWithinTheWindowUntilItIsMarked) {
  constexpr std::int64_t kNow = 1'800'000'000'000;
  CenterState state;
  state.pending = {stored("later", kNow + 5000), stored("due", kNow), stored("soon", kNow + 10)};
  state.delivered = {
      stored("shown-before", kNow - 1000, DesktopStatus::kShown),
      stored("agent-delivered", kNow - 2000),
      stored("at-window-edge", kNow - kDeliveryWindowMs),
      stored("too-old", kNow - kDeliveryWindowMs - 1),
      // Waiting for room: no window applies, the person has not seen it.
      stored("waited-two-days", kNow - 2 * kDeliveryWindowMs, DesktopStatus::kWaiting),
      stored("expired-twice", kNow - 3000, DesktopStatus::kExpired),
      stored("answered", kNow - 500, DesktopStatus::kHandled),
  };

  DesktopWork work = takeDesktopWork(state, kNow);
  EXPECT_TRUE(work.changed);
  EXPECT_THAT(identifiers(work.toShow),
              ElementsAre("waited-two-days", "at-window-edge", "agent-delivered", "due"));
  EXPECT_THAT(work.passedOver, ElementsAre("too-old"));
  EXPECT_THAT(work.shownBefore, IsEmpty()) << "only a presenter's first look";
  EXPECT_EQ(work.nextFireAtMs, kNow + 10);
  EXPECT_THAT(identifiers(state.pending), ElementsAre("later", "soon"));
  std::map<std::string, DesktopStatus> status;
  for (const StoredNotification& entry : state.delivered) {
    status[entry.request.identifier] = entry.desktopStatus;
  }
  EXPECT_THAT(status, ElementsAre(Pair("agent-delivered", DesktopStatus::kWaiting),
                                  Pair("answered", DesktopStatus::kHandled),
                                  Pair("at-window-edge", DesktopStatus::kWaiting),
                                  Pair("due", DesktopStatus::kWaiting),
                                  Pair("expired-twice", DesktopStatus::kExpired),
                                  Pair("shown-before", DesktopStatus::kShown),
                                  Pair("too-old", DesktopStatus::kHandled),
                                  Pair("waited-two-days", DesktopStatus::kWaiting)));

  // A second look offers the same again and changes nothing.
  CenterState before = state;
  DesktopWork again = takeDesktopWork(state, kNow);
  EXPECT_FALSE(again.changed);
  EXPECT_THAT(identifiers(again.toShow),
              ElementsAre("waited-two-days", "at-window-edge", "agent-delivered", "due"));
  EXPECT_THAT(again.passedOver, IsEmpty());
  EXPECT_EQ(state, before);

  // A presenter's first look: what an earlier one showed or gave up on waits again, with where
  // it was shown.
  CenterState restarted = state;
  DesktopWork first = takeDesktopWork(restarted, kNow, /*firstLook=*/true);
  EXPECT_TRUE(first.changed);
  EXPECT_THAT(identifiers(first.toShow),
              ElementsAre("waited-two-days", "at-window-edge", "expired-twice", "agent-delivered",
                          "shown-before", "due"));
  ASSERT_THAT(first.shownBefore, SizeIs(1));
  EXPECT_EQ(first.shownBefore[0].first, "shown-before");
  EXPECT_EQ(first.shownBefore[0].second, (DesktopPlace{"bus-0", ":1.3", 9}));
  EXPECT_EQ(findDelivered(restarted, "shown-before", kNow - 1000)->desktopPlace, std::nullopt);

  // Marked shown, they are not offered again; a mark for an entry gone or handled changes
  // nothing, nor does the same mark twice.
  const DesktopPlace place{"bus-1", ":1.5", 3};
  EXPECT_TRUE(markDesktop(state, "due", kNow, DesktopStatus::kShown, place));
  EXPECT_FALSE(markDesktop(state, "due", kNow, DesktopStatus::kShown, place));
  EXPECT_TRUE(markDesktop(state, "agent-delivered", kNow - 2000, DesktopStatus::kShown,
                          DesktopPlace{"bus-1", ":1.5", 4}));
  EXPECT_FALSE(markDesktop(state, "due", kNow + 1, DesktopStatus::kShown, place))
      << "another delivery of it";
  EXPECT_FALSE(markDesktop(state, "nothing", kNow, DesktopStatus::kShown, place));
  EXPECT_FALSE(markDesktop(state, "answered", kNow - 500, DesktopStatus::kWaiting))
      << "an answer stays";
  EXPECT_TRUE(markDesktop(state, "at-window-edge", kNow - kDeliveryWindowMs,
                          DesktopStatus::kHandled, place));
  EXPECT_EQ(findDelivered(state, "at-window-edge", kNow - kDeliveryWindowMs)->desktopPlace,
            std::nullopt)
      << "only a shown entry has a place";
  EXPECT_EQ(waitingForDesktop(state), 1u);
  EXPECT_THAT(identifiers(takeDesktopWork(state, kNow + 6).toShow), ElementsAre("waited-two-days"));

  // Delivered again (a new fire time), the same identifier is shown again.
  state.pending.push_back(stored("shown-before", kNow + 20));
  DesktopWork redelivered = takeDesktopWork(state, kNow + 20);
  EXPECT_THAT(identifiers(redelivered.toShow),
              ElementsAre("waited-two-days", "soon", "shown-before"));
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
