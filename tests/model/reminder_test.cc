/*
 * Checks three things about Reminder: its deep link, its equality and its copy and move behaviour.
 * The deep link joins businessId, financialYearId, kind, entityId and id, in that order, under one
 * fixed scheme and prefix, with nothing escaped. Equality must notice a change in any of the eight
 * fields, yet treat NFC-equal text as equal. A copy taken from a decoded array keeps its text
 * after the array is gone, and a moved-from reminder keeps its numbers but loses its text.
 */
#include "model/reminder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace quorvel {
namespace {

// The extremes show that the link prints any int64 in plain decimal, with its sign.
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// The constructor takes id, kind, entityId, businessId, financialYearId, title, description and
// scheduledAt in that order, and the tests below depend on that order.
Reminder sample() {
  return Reminder("r-1", "invoice", 345, 12, 2024, "Invoice due", "Pay it", 1735812000000);
}

// One object in the JSON form with the eight members.
std::string object(std::string_view id) {
  // The object is built from raw string pieces so that only the id varies. The other seven values
  // match sample(), which is why the decoded copy's description reads "Pay it".
  return R"({"id":")" + std::string(id) +
         R"(","kind":"invoice","entityId":345,"businessId":12,"financialYearId":2024,)" +
         R"("title":"Invoice due","description":"Pay it","scheduledAt":1735812000000})";
}

// Worked example from sample(): businessId 12, financialYearId 2024, kind invoice, entityId 345
// and id r-1 give the path 12/2024/invoice/345/r-1. A slash in kind, a space in id and non-ASCII
// bytes all pass through unchanged.
TEST(ReminderTest, DeepLink) {
  struct Case {
    Reminder reminder;
    const char* link;
  } cases[] = {
      {sample(), "com.tamberlo.quorvel://notification/12/2024/invoice/345/r-1"},
      {Reminder("x", "k", kMin, -3, 0, "", "", 0),
       "com.tamberlo.quorvel://notification/-3/0/k/-9223372036854775808/x"},
      {Reminder("", "", 345, 12, 2024, "", "", 0),
       "com.tamberlo.quorvel://notification/12/2024//345/"},
      {Reminder("r-1", "sales/invoice", 345, 12, 2024, "", "", 0),
       "com.tamberlo.quorvel://notification/12/2024/sales/invoice/345/r-1"},
      {Reminder("a b\xC3\xA9", "k", kMax, 0, -1, "", "", 0),
       "com.tamberlo.quorvel://notification/0/-1/k/9223372036854775807/a b\xC3\xA9"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(cases[i].reminder.link(), cases[i].link) << "case " << i;
  }
}

TEST(ReminderTest, EqualityComparesEveryFieldTextsUnderNfc) {
  struct Fields {
    std::string id = "r-1";
    std::string kind = "invoice";
    std::int64_t entityId = 345;
    std::int64_t businessId = 12;
    std::int64_t financialYearId = 2024;
    std::string title = "Invoice due";
    std::string description = "Pay it";
    std::int64_t scheduledAt = 1735812000000;

    Reminder make() const {
      return Reminder(id, kind, entityId, businessId, financialYearId, title, description,
                      scheduledAt);
    }
  };
  const Reminder base = Fields().make();
  // Each lambda changes exactly one field away from the Fields defaults, so a failing index names
  // the field: 0 is id and 7 is scheduledAt.
  void (*const changes[])(Fields&) = {
      [](Fields& f) { f.id = "r-2"; },          [](Fields& f) { f.kind = "bill"; },
      [](Fields& f) { f.entityId = 346; },      [](Fields& f) { f.businessId = 13; },
      [](Fields& f) { f.financialYearId = 0; }, [](Fields& f) { f.title = "Other"; },
      [](Fields& f) { f.description = ""; },    [](Fields& f) { f.scheduledAt += 1; },
  };
  for (std::size_t i = 0; i < std::size(changes); ++i) {
    Fields fields;
    changes[i](fields);
    // Both operand orders are checked, so a one-sided operator== would show.
    EXPECT_FALSE(base == fields.make()) << "field " << i;
    EXPECT_FALSE(fields.make() == base) << "field " << i;
  }
  // The Fields defaults equal the values in sample(), so this confirms that equal fields compare
  // equal.
  EXPECT_TRUE(base == sample());

  // Every text field compares under NFC: precomposed against decomposed "é".
  Reminder composed("r-\xC3\xA9", "f\xC3\xA9", 1, 2, 3, "t\xC3\xA9", "d\xC3\xA9", 4);
  // All four text fields use the decomposed spelling while the numbers stay the same, so equality
  // can only hold through NFC comparison.
  Reminder decomposed("r-e\xCC\x81", "fe\xCC\x81", 1, 2, 3, "te\xCC\x81", "de\xCC\x81", 4);
  EXPECT_TRUE(composed == decomposed);
  EXPECT_EQ(decomposed.id(), "r-e\xCC\x81");  // the bytes stay as given
}

TEST(ReminderTest, CopiesOutliveTheDecodedArrayAndMovedFromStaysValid) {
  Reminder copy = sample();
  {
    // decoded and its array are destroyed at the closing brace. The checks after it show that the
    // copy holds its own text.
    auto decoded = decodeReminders("[" + object("kept-\xC3\xA9") + "]");
    ASSERT_TRUE(decoded.ok()) << decoded.error().description;
    copy = decoded.value()[0];
  }
  EXPECT_EQ(copy.id(), "kept-\xC3\xA9");
  EXPECT_EQ(copy.description(), "Pay it");

  Reminder source = sample();
  Reminder target = std::move(source);
  EXPECT_EQ(target.title(), "Invoice due");
  // After a move, the text fields of the source read as empty.
  EXPECT_EQ(source.title(), "");  // NOLINT(bugprone-use-after-move): documented state
  // The moved-from link keeps 12, 2024 and 345 but has an empty kind and id, so its numbers
  // survive the move.
  EXPECT_EQ(source.link(), "com.tamberlo.quorvel://notification/12/2024//345/");
}

}  // namespace
}  // namespace quorvel
