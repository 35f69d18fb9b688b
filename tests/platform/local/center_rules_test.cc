#include "platform/local/center_rules.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/local/center_state_json.h"

namespace quorvel {
namespace {

using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

constexpr std::int64_t kNowMs = 1700000000000;

NotificationRequest request(std::string identifier, std::size_t bodyBytes = 4,
                            double interval = 60.0) {
  NotificationRequest out;
  out.identifier = std::move(identifier);
  out.content = NotificationContent{"title",
                                    std::string(bodyBytes, 'x'),
                                    true,
                                    "thread",
                                    UserInfo{{"deepLink", std::string("com.tamberlo.quorvel://x")}},
                                    ""};
  out.trigger = TimeIntervalTrigger{interval, false};
  return out;
}

StoredNotification stored(std::string identifier, std::int64_t fireAtMs,
                          std::size_t bodyBytes = 4) {
  return StoredNotification{request(std::move(identifier), bodyBytes), fireAtMs, std::nullopt};
}

std::vector<std::string> identifiersOf(const std::vector<StoredNotification>& entries) {
  std::vector<std::string> out;
  for (const auto& entry : entries) out.push_back(entry.request.identifier);
  return out;
}

TEST(CenterRulesTest, PermissionPromptAnswersAsThePersonWould) {
  struct Case {
    const char* name;
    PromptAnswer answer;
    std::int64_t status;
    PermissionAnswer expected;
    std::int64_t statusAfter;
  } cases[] = {
      {.name = "asked, allows",
       .answer = PromptAnswer::kAllow,
       .status = kAuthorizationNotDetermined,
       .expected = {.granted = true, .changed = true},
       .statusAfter = kAuthorizationAuthorized},
      {.name = "asked, denies",
       .answer = PromptAnswer::kDeny,
       .status = kAuthorizationNotDetermined,
       .expected = {.changed = true},
       .statusAfter = kAuthorizationDenied},
      {.name = "asked, never answers",
       .answer = PromptAnswer::kNever,
       .status = kAuthorizationNotDetermined,
       .expected = {.answered = false},
       .statusAfter = kAuthorizationNotDetermined},
      {.name = "authorised already: not asked",
       .answer = PromptAnswer::kDeny,
       .status = kAuthorizationAuthorized,
       .expected = {.granted = true},
       .statusAfter = kAuthorizationAuthorized},
      {.name = "provisional: not asked",
       .answer = PromptAnswer::kNever,
       .status = kAuthorizationProvisional,
       .expected = {.granted = true},
       .statusAfter = kAuthorizationProvisional},
      {.name = "denied already: not asked",
       .answer = PromptAnswer::kAllow,
       .status = kAuthorizationDenied,
       .expected = {},
       .statusAfter = kAuthorizationDenied},
      {.name = "a status of no meaning: not asked, not granted",
       .answer = PromptAnswer::kAllow,
       .status = 17,
       .expected = {},
       .statusAfter = 17},
  };
  for (const Case& c : cases) {
    CenterState state;
    state.promptAnswer = c.answer;
    state.authorizationStatus = c.status;
    EXPECT_EQ(answerPermissionRequest(state), c.expected) << c.name;
    EXPECT_EQ(state.authorizationStatus, c.statusAfter) << c.name;
  }
}

TEST(CenterRulesTest, SettingsAnswerTheStatusReadOrNotDetermined) {
  auto withStatus = [](std::int64_t status) {
    CenterState state;
    state.authorizationStatus = status;
    return ErrorOr<CenterState>(state);
  };
  struct Case {
    const char* name;
    ErrorOr<CenterState> read;
    std::int64_t expected;
  } cases[] = {
      {.name = "denied",
       .read = withStatus(kAuthorizationDenied),
       .expected = kAuthorizationDenied},
      {.name = "authorised",
       .read = withStatus(kAuthorizationAuthorized),
       .expected = kAuthorizationAuthorized},
      {.name = "the empty state", .read = CenterState{}, .expected = kAuthorizationNotDetermined},
      {.name = "a state that cannot be read",
       .read = Error{kCenterStateErrorDomain, kCenterStateCorruptCode, "not JSON"},
       .expected = kAuthorizationNotDetermined},
  };
  for (const Case& c : cases) EXPECT_EQ(settingsStatus(c.read), c.expected) << c.name;
}

TEST(CenterRulesTest, InvalidRequestsAreRefusedWhateverTheState) {
  struct Case {
    const char* name;
    NotificationRequest request;
    bool invalid;
  } cases[] = {
      {.name = "valid", .request = request("quorvel.a"), .invalid = false},
      {.name = "identifier not UTF-8", .request = request("quorvel.\xFF"), .invalid = true},
      {.name = "interval 0", .request = request("quorvel.a", 4, 0.0), .invalid = true},
      {.name = "interval below 0", .request = request("quorvel.a", 4, -1.0), .invalid = true},
      {.name = "interval NaN", .request = request("quorvel.a", 4, std::nan("")), .invalid = true},
  };
  for (const Case& c : cases) {
    std::optional<Error> refused = invalidRequest(c.request);
    ASSERT_EQ(refused.has_value(), c.invalid) << c.name;
    if (!refused) continue;
    EXPECT_EQ(refused->domain, kCenterStateErrorDomain) << c.name;
    EXPECT_EQ(refused->code, kCenterRequestInvalidCode) << c.name;
  }
}

// The additions of one access share one room: each is measured against the state as the
// additions before it left it.
TEST(CenterRulesTest, AdditionsOfOneAccessFillOneRoom) {
  constexpr std::size_t kBig = 1000;
  struct Case {
    const char* name;
    std::int64_t status = kAuthorizationAuthorized;
    std::vector<StoredNotification> pendingBefore = {};
    // Added in one access, in order.
    std::vector<NotificationRequest> requests;
    // The room: the state's text before the access, the entries of these requests (by index,
    // their own text and kListEntrySeparatorBytes each), and `slack` bytes more or less.
    std::vector<std::size_t> roomFor;
    std::ptrdiff_t slack = 0;
    // For each request: none when it lands, else the code of the error that refused it.
    std::vector<std::optional<std::int64_t>> refused;
    std::vector<std::string> pendingAfter;
  } cases[] = {
      {.name = "two that each fit alone but not together: the second is refused",
       .requests = {request("quorvel.a", kBig), request("quorvel.b", kBig)},
       .roomFor = {0},
       .slack = 100,
       .refused = {std::nullopt, kCenterStateFullCode},
       .pendingAfter = {"quorvel.a"}},
      {.name = "one that does not fit is refused and those after it still land",
       .requests = {request("quorvel.huge", 4 * kBig), request("quorvel.a", kBig),
                    request("quorvel.b", kBig)},
       .roomFor = {1, 2},
       .refused = {kCenterStateFullCode, std::nullopt, std::nullopt},
       .pendingAfter = {"quorvel.a", "quorvel.b"}},
      {.name = "exactly the room left: lands",
       .requests = {request("quorvel.a", kBig), request("quorvel.b", kBig)},
       .roomFor = {0, 1},
       .refused = {std::nullopt, std::nullopt},
       .pendingAfter = {"quorvel.a", "quorvel.b"}},
      {.name = "one byte more than the room left: refused",
       .requests = {request("quorvel.a", kBig), request("quorvel.b", kBig)},
       .roomFor = {0, 1},
       .slack = -1,
       .refused = {std::nullopt, kCenterStateFullCode},
       .pendingAfter = {"quorvel.a"}},
      {.name = "a replacement takes the room of the request it replaces",
       .pendingBefore = {stored("quorvel.a", kNowMs + 5, kBig)},
       .requests = {request("quorvel.a", kBig)},
       .roomFor = {},
       .slack = static_cast<std::ptrdiff_t>(kListEntrySeparatorBytes),
       .refused = {std::nullopt},
       .pendingAfter = {"quorvel.a"}},
      {.name = "not allowed before it is measured",
       .status = kAuthorizationDenied,
       .requests = {request("quorvel.a")},
       .roomFor = {0},
       .refused = {kNotificationsNotAllowedCode},
       .pendingAfter = {}},
      {.name = "not determined: not allowed",
       .status = kAuthorizationNotDetermined,
       .requests = {request("quorvel.a")},
       .roomFor = {0},
       .refused = {kNotificationsNotAllowedCode},
       .pendingAfter = {}},
      {.name = "provisional: allowed",
       .status = kAuthorizationProvisional,
       .requests = {request("quorvel.a")},
       .roomFor = {0},
       .refused = {std::nullopt},
       .pendingAfter = {"quorvel.a"}},
      {.name = "a status of no meaning: not allowed",
       .status = 17,
       .requests = {request("quorvel.a")},
       .roomFor = {0},
       .refused = {kNotificationsNotAllowedCode},
       .pendingAfter = {}},
  };
  for (const Case& c : cases) {
    CenterState state;
    state.authorizationStatus = c.status;
    state.pending = c.pendingBefore;
    std::size_t limit = serializeCenterState(state).size() + static_cast<std::size_t>(c.slack);
    for (std::size_t index : c.roomFor) {
      const NotificationRequest& r = c.requests[index];
      limit += serializedEntryBytes(
          StoredNotification{r, fireTimeMs(kNowMs, r.trigger.timeInterval), std::nullopt});
    }
    AdditionRoom room(limit);
    for (std::size_t i = 0; i < c.requests.size(); ++i) {
      std::optional<Error> refused = addRequest(state, c.requests[i], kNowMs, room);
      EXPECT_EQ(refused ? std::optional(refused->code) : std::nullopt, c.refused[i])
          << c.name << ": request " << i << (refused ? ": " + refused->description : "");
    }
    EXPECT_THAT(identifiersOf(state.pending), ElementsAreArray(c.pendingAfter)) << c.name;
    // What the room let in fits within it.
    EXPECT_LE(serializeCenterState(state).size(), limit) << c.name;
  }
}

TEST(CenterRulesTest, AnAdditionIsDueItsIntervalAfterNow) {
  CenterState state;
  state.authorizationStatus = kAuthorizationAuthorized;
  state.pending = {stored("quorvel.a", 5), stored("quorvel.b", 6)};
  AdditionRoom room;
  ASSERT_EQ(addRequest(state, request("quorvel.a", 4, 2.5), kNowMs, room), std::nullopt);
  ASSERT_EQ(addRequest(state, request("quorvel.c", 4, 1.0), kNowMs, room), std::nullopt);
  ASSERT_THAT(identifiersOf(state.pending),
              ElementsAreArray({"quorvel.a", "quorvel.b", "quorvel.c"}));
  EXPECT_EQ(state.pending[0],
            (StoredNotification{request("quorvel.a", 4, 2.5), kNowMs + 2500, std::nullopt}));
  EXPECT_EQ(state.pending[2].fireAtMs, kNowMs + 1000);
}

TEST(CenterRulesTest, DeliveryPresentsOnlyWhatFallsDueAfterTheFirstAccess) {
  struct Case {
    const char* name;
    std::vector<StoredNotification> pending;
    std::int64_t nowMs;
    std::int64_t firstAccessMs;
    bool presenting;
    bool changed;
    std::vector<std::string> delivered;
    std::vector<std::string> toPresent;
  } cases[] = {
      {.name = "nothing due",
       .pending = {stored("a", 300)},
       .nowMs = 200,
       .firstAccessMs = 100,
       .presenting = true,
       .changed = false,
       .delivered = {},
       .toPresent = {}},
      {.name = "due at the first access: delivered, not presented",
       .pending = {stored("old", 100), stored("a", 150), stored("later", 300)},
       .nowMs = 200,
       .firstAccessMs = 100,
       .presenting = true,
       .changed = true,
       .delivered = {"old", "a"},
       .toPresent = {"a"}},
      {.name = "without a delegate: delivered, nothing presented",
       .pending = {stored("a", 150)},
       .nowMs = 200,
       .firstAccessMs = 100,
       .presenting = false,
       .changed = true,
       .delivered = {"a"},
       .toPresent = {}},
      {.name = "due exactly now",
       .pending = {stored("a", 200)},
       .nowMs = 200,
       .firstAccessMs = 100,
       .presenting = true,
       .changed = true,
       .delivered = {"a"},
       .toPresent = {"a"}},
  };
  for (const Case& c : cases) {
    CenterState state;
    state.pending = c.pending;
    Delivery delivery = deliverAtAccess(state, c.nowMs, c.firstAccessMs, c.presenting);
    EXPECT_EQ(delivery.changed, c.changed) << c.name;
    EXPECT_THAT(identifiersOf(state.delivered), ElementsAreArray(c.delivered)) << c.name;
    EXPECT_THAT(identifiersOf(delivery.toPresent), ElementsAreArray(c.toPresent)) << c.name;
  }
}

// A response is taken when no centre holds it or its holder has ended, and stays in the state,
// marked with the taker, until it is released.
TEST(CenterRulesTest, ResponsesAreTakenFromNoHolderOrAnEndedOneAndStayUntilReleased) {
  const std::string me = "me";
  struct Case {
    const char* name;
    std::string holder;  // of the one response in the state
    bool holderEnded;    // what the predicate answers for it
    bool taken;
  } cases[] = {
      {"waiting for a centre", "", false, true},
      {"held by this centre already: not handed again", me, true, false},
      {"held by a centre that runs", "other", false, false},
      {"held by a centre that has ended", "other", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CenterState state;
    state.responses = {
        StoredResponse{"r", kDefaultActionIdentifier, stored("quorvel.a", 5), c.holder}};
    std::vector<std::string> asked;
    std::vector<StoredResponse> taken = takeResponses(state, me, [&](const std::string& holder) {
      asked.push_back(holder);
      return c.holderEnded;
    });
    ASSERT_EQ(state.responses.size(), 1u) << "a taken response stays until released";
    EXPECT_EQ(state.responses[0].holder, c.taken ? me : c.holder);
    EXPECT_EQ(taken, c.taken ? state.responses : std::vector<StoredResponse>{});
    // Only another holder is asked about.
    EXPECT_EQ(asked, c.holder.empty() || c.holder == me ? std::vector<std::string>{}
                                                        : std::vector<std::string>{c.holder});
  }

  // Each holder is asked about once, however many responses it holds; releasing removes one.
  CenterState state;
  for (const char* id : {"1", "2", "3"}) {
    state.responses.push_back(
        StoredResponse{id, kDefaultActionIdentifier, stored("quorvel.a", 5), "gone"});
  }
  int asked = 0;
  EXPECT_EQ(takeResponses(state, me,
                          [&](const std::string&) {
                            ++asked;
                            return true;
                          })
                .size(),
            3u);
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(releaseResponse(state, "2"));
  EXPECT_FALSE(releaseResponse(state, "2"));
  ASSERT_EQ(state.responses.size(), 2u);
  EXPECT_EQ(state.responses[0].id, "1");
  EXPECT_EQ(state.responses[1].id, "3");
}

TEST(CenterRulesTest, NextFireTimeIsTheEarliestPending) {
  struct Case {
    const char* name;
    std::vector<StoredNotification> pending;
    std::optional<std::int64_t> expected;
  } cases[] = {
      {.name = "none pending", .pending = {}, .expected = std::nullopt},
      {.name = "earliest in the middle",
       .pending = {stored("a", 300), stored("b", -5), stored("c", 7)},
       .expected = -5},
  };
  for (const Case& c : cases) {
    CenterState state;
    state.pending = c.pending;
    EXPECT_EQ(nextFireTime(state), c.expected) << c.name;
  }
}

TEST(CenterRulesTest, APresentationIsNotedOnItsOwnDelivery) {
  struct Case {
    const char* name;
    StoredNotification presented;
    bool found;
  } cases[] = {
      {.name = "same identifier and fire time", .presented = stored("a", 200), .found = true},
      {.name = "delivered again since", .presented = stored("a", 100), .found = false},
      {.name = "removed since", .presented = stored("b", 200), .found = false},
  };
  for (const Case& c : cases) {
    CenterState state;
    state.delivered = {stored("x", 200), stored("a", 200)};
    EXPECT_EQ(recordPresentation(state, c.presented, 26), c.found) << c.name;
    EXPECT_EQ(state.delivered[0].presentationOptions, std::nullopt) << c.name;
    EXPECT_EQ(state.delivered[1].presentationOptions,
              c.found ? std::optional<std::uint64_t>(26) : std::nullopt)
        << c.name;
  }
}

TEST(CenterRulesTest, RemovingAllChangesTheStateOnlyWhenThereIsSomething) {
  struct Case {
    const char* name;
    std::vector<StoredNotification> entries;
    bool changed;
  } cases[] = {
      {.name = "empty: nothing to write", .entries = {}, .changed = false},
      {.name = "two entries", .entries = {stored("a", 1), stored("b", 2)}, .changed = true},
  };
  for (const Case& c : cases) {
    std::vector<StoredNotification> entries = c.entries;
    EXPECT_EQ(removeAll(entries), c.changed) << c.name;
    EXPECT_THAT(entries, IsEmpty()) << c.name;
  }
}

}  // namespace
}  // namespace quorvel
