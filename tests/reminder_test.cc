/*
 * Tests the Reminder record and its JSON form. That covers the deep link built from its fields,
 * equality that compares text after NFC normalisation, and copies and moved-from objects. On the
 * JSON side it checks which documents decode, the exact description each rejected one yields, and
 * how encoding lays out the eight members. The helpers sample() and object() produce the same
 * record, one as an object and one as JSON text, so most decoding cases compare against sample().
 * The final tests check that encoding then decoding keeps both equality and the exact bytes.
 */
#include "model/reminder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace quorvel {
namespace {

// The signed 64-bit extremes check that links, decoding and encoding cover the full integer range.
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// The reference record. object() with its defaults is the JSON form of this same record.
Reminder sample() {
  return Reminder("r-1", "invoice", 345, 12, 2024, "Invoice due", "Pay it", 1735812000000);
}

// One object in the JSON form with the eight members; `extra` goes in before the closing brace.
std::string object(std::string_view id = "r-1", std::string_view scheduledAt = "1735812000000",
                   std::string_view extra = "") {
  // extra is inserted right after the scheduledAt value with no comma added, so callers start it
  // with a comma. This lets them add members or repeat one after the first scheduledAt.
  return R"({"id":")" + std::string(id) +
         R"(","kind":"invoice","entityId":345,"businessId":12,"financialYearId":2024,)" +
         R"("title":"Invoice due","description":"Pay it","scheduledAt":)" +
         std::string(scheduledAt) + std::string(extra) + "}";
}

// The link is a fixed prefix followed by businessId, financialYearId, kind, entityId and id,
// separated by slashes. For sample() that gives .../12/2024/invoice/345/r-1. Texts are inserted as
// they are, unescaped, so empty fields leave double slashes and a slash inside kind adds a path
// segment.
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

// Each of the eight changes alters one field away from the defaults, which equal sample(). Both
// operand orders must then compare unequal, so no field is skipped in either direction.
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
  // Captureless lambdas convert to plain function pointers, so they fit in one array indexed by
  // field.
  void (*const changes[])(Fields&) = {
      [](Fields& f) { f.id = "r-2"; },          [](Fields& f) { f.kind = "bill"; },
      [](Fields& f) { f.entityId = 346; },      [](Fields& f) { f.businessId = 13; },
      [](Fields& f) { f.financialYearId = 0; }, [](Fields& f) { f.title = "Other"; },
      [](Fields& f) { f.description = ""; },    [](Fields& f) { f.scheduledAt += 1; },
  };
  for (std::size_t i = 0; i < std::size(changes); ++i) {
    Fields fields;
    changes[i](fields);
    EXPECT_FALSE(base == fields.make()) << "field " << i;
    EXPECT_FALSE(fields.make() == base) << "field " << i;
  }
  EXPECT_TRUE(base == sample());

  // Every text field compares under NFC: precomposed against decomposed "é".
  Reminder composed("r-\xC3\xA9", "f\xC3\xA9", 1, 2, 3, "t\xC3\xA9", "d\xC3\xA9", 4);
  Reminder decomposed("r-e\xCC\x81", "fe\xCC\x81", 1, 2, 3, "te\xCC\x81", "de\xCC\x81", 4);
  EXPECT_TRUE(composed == decomposed);
  // Normalisation applies only to comparison. The stored id keeps its decomposed bytes.
  EXPECT_EQ(decomposed.id(), "r-e\xCC\x81");  // the bytes stay as given
}

// The copy is assigned from an element of a vector that is destroyed at the end of the block. Its
// fields must still read afterwards, so the copy holds its own text.
TEST(ReminderTest, CopiesOutliveTheDecodedArrayAndMovedFromStaysValid) {
  Reminder copy = sample();
  {
    auto decoded = decodeReminders("[" + object("kept-\xC3\xA9") + "]");
    ASSERT_TRUE(decoded.ok()) << decoded.error().description;
    copy = decoded.value()[0];
  }
  EXPECT_EQ(copy.id(), "kept-\xC3\xA9");
  EXPECT_EQ(copy.description(), "Pay it");

  Reminder source = sample();
  Reminder target = std::move(source);
  EXPECT_EQ(target.title(), "Invoice due");
  // A moved-from record has empty texts but keeps its numbers. Its link is therefore still built
  // from 12, 2024 and 345, with empty kind and id.
  EXPECT_EQ(source.title(), "");  // NOLINT(bugprone-use-after-move): documented state
  EXPECT_EQ(source.link(), "com.tamberlo.quorvel://notification/12/2024//345/");
}

// The example file's three records cover non-ASCII text in the description and id, and a negative
// entityId. The last record's link carries its non-ASCII id unescaped.
TEST(ReminderJsonTest, DecodesTheExampleFile) {
  auto decoded = decodeReminders(
      testing::readFileOrDie(std::string(QUORVEL_TEST_DATA_DIR) + "/reminders/valid/example.json"));
  ASSERT_TRUE(decoded.ok()) << decoded.error().description;
  const std::vector<Reminder>& list = decoded.value();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_TRUE(list[0] ==
              Reminder("invoice-due-1042", "invoice", 1042, 12, 2024, "Invoice 1042 is due",
                       "M\xC3\xBCller & S\xC3\xB6hne GmbH: 1 250,00 \xE2\x82\xAC due today",
                       1735812000000));
  EXPECT_EQ(list[1].id(),
            "r\xC3\xA9"
            "conciliation-7");
  EXPECT_EQ(list[2].entityId(), -1);
  EXPECT_EQ(list[2].description(), "Filing closes in 3 days \xF0\x9F\x93\x85");
  EXPECT_EQ(
      list[2].link(),
      "com.tamberlo.quorvel://notification/3/2023/taxReturn/-1/\xE7\xA8\x8E\xE5\x8A\xA1-2024-Q4");
}

// Each accepted form must decode to the stated count of records, and every record must equal
// sample().
TEST(ReminderJsonTest, AcceptedForms) {
  const Reminder expected = sample();
  struct Case {
    std::string json;
    std::size_t count;
  } cases[] = {
      {"[]", 0},
      {" \n[ ]\n", 0},
      {"[" + object() + "]", 1},
      {"[" + object() + "," + object() + "]", 2},
      // Members in another order.
      {R"([{"scheduledAt":1735812000000,"description":"Pay it","title":"Invoice due",)"
       R"("financialYearId":2024,"businessId":12,"entityId":345,"kind":"invoice","id":"r-1"}])",
       1},
      // Extra members of any kind are ignored, also numbers beyond the parser's range.
      {"[" +
           object("r-1", "1735812000000", R"(,"ID":null,"x":{"y":[1,2,{"z":true}]},"n":-0.5e-3)") +
           "]",
       1},
      {"[" +
           object("r-1", "1735812000000", R"(,"huge":1e400,"big":123456789012345678901234567890)") +
           "]",
       1},
      {"[" + object("r-1", "1735812000000", R"(,"low":-9223372036854775809,"deep":[[-1E+999]])") +
           "]",
       1},
      // A repeated member: the last one counts.
      {"[" + object("r-1", "5", R"(,"scheduledAt":1735812000000)") + "]", 1},
      {"[" + object("r-1", "\"bad\"", R"(,"scheduledAt":1735812000000)") + "]", 1},
      {"[" + object("r-1", "1e400", R"(,"scheduledAt":1735812000000)") + "]", 1},
  };
  // The last three cases repeat scheduledAt, and only the final occurrence is checked. The earlier
  // value may be a different number, a string or out of range.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    auto decoded = decodeReminders(cases[i].json);
    ASSERT_TRUE(decoded.ok()) << "case " << i << ": " << decoded.error().description;
    ASSERT_EQ(decoded.value().size(), cases[i].count) << "case " << i;
    for (const Reminder& r : decoded.value()) EXPECT_TRUE(r == expected) << "case " << i;
  }
}

// Both 64-bit limits decode exactly, and "-0" decodes to 0.
TEST(ReminderJsonTest, IntegerRange) {
  struct Case {
    const char* literal;
    std::int64_t value;
  } cases[] = {
      {"9223372036854775807", kMax},
      {"-9223372036854775808", kMin},
      {"0", 0},
      {"-0", 0},
      {"-1", -1},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    auto decoded = decodeReminders("[" + object("r-1", cases[i].literal) + "]");
    ASSERT_TRUE(decoded.ok()) << "case " << i << ": " << decoded.error().description;
    EXPECT_EQ(decoded.value()[0].scheduledAt(), cases[i].value) << "case " << i;
  }
}

// Form errors name the element index and, where one is involved, the member. Missing, null and
// wrong-typed members each get their own wording. Fractions, exponents and values beyond 64 bits
// are all reported as not integers in range. Every error carries the reminder domain and the
// invalid-form code.
TEST(ReminderJsonTest, RejectedFormsSayWhatAndWhere) {
  const std::string good = object();
  std::string noDescription = good;
  // The erased text includes the trailing comma, so the object stays valid JSON and only the
  // missing member is at fault.
  noDescription.erase(noDescription.find(R"("description")"),
                      std::string_view(R"("description":"Pay it",)").size());
  const std::string kAt = "element 0: member \"scheduledAt\" ";
  struct Case {
    std::string json;
    std::string description;
  } cases[] = {
      {"[" + good + "," + noDescription + "]", "element 1: missing member \"description\""},
      {"{}", "the top-level value is an object, not an array"},
      {"null", "the top-level value is null, not an array"},
      {"\"[]\"", "the top-level value is a string, not an array"},
      {"[" + good + ",[]]", "element 1: is an array, not an object"},
      {"[" + good + ",7]", "element 1: is a number, not an object"},
      {"[" + object("r-1", "\"1735812000000\"") + "]", kAt + "is a string, not a number"},
      {"[" + object("r-1", "true") + "]", kAt + "is a boolean, not a number"},
      {"[" + object("r-1", "null") + "]", kAt + "is null"},
      {"[" + object("r-1", "9223372036854775808") + "]",
       kAt + "is not an integer in the signed 64-bit range"},
      {"[" + object("r-1", "-9223372036854775809") + "]",
       kAt + "is not an integer in the signed 64-bit range"},
      {"[" + object("r-1", "18446744073709551616") + "]",
       kAt + "is not an integer in the signed 64-bit range"},
      {"[" + object("r-1", "1e400") + "]", kAt + "is not an integer in the signed 64-bit range"},
      {"[" + object("r-1", "5.0") + "]", kAt + "is not an integer in the signed 64-bit range"},
      {"[" + object("r-1", "1e3") + "]", kAt + "is not an integer in the signed 64-bit range"},
      {"[" + object("r-1", "1735812000000", R"(,"scheduledAt":1.5)") + "]",
       kAt + "is not an integer in the signed 64-bit range"},
      {R"([{"id":7,"kind":"k"}])", "element 0: member \"id\" is a number, not a string"},
      {R"([{"id":null}])", "element 0: member \"id\" is null"},
      {R"([{"Id":"x"}])", "element 0: missing member \"id\""},
      // Members are checked in field order: "kind" is reported before the later bad "title".
      {R"([{"id":"x","title":1}])", "element 0: missing member \"kind\""},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    auto decoded = decodeReminders(cases[i].json);
    ASSERT_FALSE(decoded.ok()) << "case " << i;
    EXPECT_EQ(decoded.error().description, cases[i].description) << "case " << i;
    EXPECT_EQ(decoded.error().domain, kReminderDecodingErrorDomain) << "case " << i;
    EXPECT_EQ(decoded.error().code, kReminderInvalidForm) << "case " << i;
  }
}

// Only a prefix of the description is compared, because the reason after the position is not fixed
// for every case. For "[1,2", column 5 is one past the fourth and last character. For "[1e400,
// {\"a\":}]", column 14 is the "}" where a value was expected, which shows the huge number did not
// stop parsing.
TEST(ReminderJsonTest, InvalidJsonSaysWhereParsingStopped) {
  struct Case {
    std::string json;
    std::string description;
  } cases[] = {
      {"", "invalid JSON: the document is empty"},
      {" \n ", "invalid JSON: the document is empty"},
      {"[1,2", "invalid JSON at line 1, column 5: "},
      {"[1,]", "invalid JSON at line 1, column 4: "},
      {"[[[", "invalid JSON at line 1, column 4: "},
      {"[\n  {\"a\" 1}\n]", "invalid JSON at line 2, column 8: "},
      {"[tru]", "invalid JSON at line 1, column 2: invalid literal"},
      {"[1] x", "invalid JSON at line 1, column 5: unexpected text after the top-level value"},
      {"[\"\\q\"]", "invalid JSON at line 1, column "},
      {"[01]", "invalid JSON at line 1, column 2: invalid number"},
      {"[\n\"a\tb\"]", "invalid JSON at line 2, column 3: unescaped control character in a string"},
      {"[\"\xC3\xA9\", \"\xFF\"]", "invalid JSON at line 1, column 8: invalid UTF-8"},
      {"[\"ok\",\n \"open]", "invalid JSON at line 2, column 2: a string is never closed"},
      {"nul", "invalid JSON at line 1, column 1: expected an array"},
      // An unrelated fault next to a number beyond the parser's range is still found.
      {"[1e400, {\"a\":}]", "invalid JSON at line 1, column 14: "},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    auto decoded = decodeReminders(cases[i].json);
    ASSERT_FALSE(decoded.ok()) << "case " << i;
    const std::string& description = decoded.error().description;
    // Comparing against a prefix also lets cases check position alone, as in the escape case.
    EXPECT_EQ(description.substr(0, cases[i].description.size()), cases[i].description)
        << "case " << i << ": " << description;
    EXPECT_EQ(description.find('\n'), std::string::npos) << "case " << i;
    EXPECT_EQ(decoded.error().code, kReminderInvalidJson) << "case " << i;
  }
}

// The output is compact, with the eight members in field order. Quotes, backslashes and newlines
// are escaped, and the 64-bit limits print in full.
TEST(ReminderJsonTest, EncodingWritesTheEightMembersInFieldOrder) {
  EXPECT_EQ(encodeReminders({}), "[]");
  std::vector<Reminder> one = {Reminder("r\"1", "k\\", kMin, -3, 0, "t\n", "", kMax)};
  EXPECT_EQ(
      encodeReminders(one),
      R"([{"id":"r\"1","kind":"k\\","entityId":-9223372036854775808,"businessId":-3,)"
      R"("financialYearId":0,"title":"t\n","description":"","scheduledAt":9223372036854775807}])");
}

// The records cover control characters, an embedded NUL in kind (hence the length of 10),
// decomposed text and empty fields.
TEST(ReminderJsonTest, RoundTripGivesEqualRecordsWithTheSameBytes) {
  std::vector<Reminder> reminders = {
      sample(),
      Reminder("", "", 0, 0, 0, "", "", 0),
      Reminder("q\"\\/\b\f\n\r\t", std::string("nul\0inside", 10), kMin, kMax, -1, "\x01\x1F\x7F",
               "\xC3\xA9 e\xCC\x81 \xF0\x9F\x93\x85 \xE7\xA8\x8E", kMin),
      Reminder("sales/invoice 1", "k", 1, 2, 3, "\xE2\x80\xA8\xE2\x80\xA9", "d", kMax),
  };
  auto decoded = decodeReminders(encodeReminders(reminders));
  ASSERT_TRUE(decoded.ok()) << decoded.error().description;
  ASSERT_EQ(decoded.value().size(), reminders.size());
  for (std::size_t i = 0; i < reminders.size(); ++i) {
    const Reminder& r = decoded.value()[i];
    EXPECT_TRUE(r == reminders[i]) << "record " << i;
    // The byte checks are needed because == compares under NFC and would miss a change of
    // normalisation.
    EXPECT_EQ(r.id(), reminders[i].id()) << "record " << i;
    EXPECT_EQ(r.kind(), reminders[i].kind()) << "record " << i;
    EXPECT_EQ(r.description(), reminders[i].description()) << "record " << i;
  }

  // Text that is not UTF-8 still encodes as valid JSON.
  std::vector<Reminder> invalid = {Reminder("\xFF", "k", 1, 2, 3, "t\xC3", "d", 4)};
  // A text that is not UTF-8 is replaced on encoding rather than copied, so the id reads back as
  // different bytes from the original.
  auto reread = decodeReminders(encodeReminders(invalid));
  ASSERT_TRUE(reread.ok()) << reread.error().description;
  EXPECT_EQ(reread.value()[0].id(), "\xEF\xBF\xBD");
}

// The overload taking a moved string decodes it the same way as the const reference one.
TEST(ReminderJsonTest, RvalueOverloadDecodesInPlace) {
  std::string json = "[" + object("in-place") + "]";
  auto decoded = decodeReminders(std::move(json));
  ASSERT_TRUE(decoded.ok()) << decoded.error().description;
  EXPECT_EQ(decoded.value()[0].id(), "in-place");
}

}  // namespace
}  // namespace quorvel
