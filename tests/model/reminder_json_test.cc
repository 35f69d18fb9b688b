/*
 * Tests the reminder JSON codec from both sides: decodeReminders on files, hand-built strings and
 * edge cases, and encodeReminders on exact output and round trips. Most inputs come from object(),
 * which writes the eight members of sample(), so any accepted case can be compared with that one
 * record by ==. Rejected inputs are split by error code: kReminderInvalidForm for well-formed JSON
 * of the wrong shape, kReminderInvalidJson for text that does not parse. The description names the
 * element and member, or the line and column. Each table test runs its cases in order and tags
 * every failure with the case index.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "model/reminder.h"
#include "tests/support/temp_dir.h"

namespace quorvel {
namespace {

// The int64 bounds, used as decoded values in IntegerRange and as encoded extremes in the encoding
// and round-trip tests.
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// Paths of the .json entries in folder, in directory order, which the standard leaves unspecified;
// callers check each file on its own, so the order does not matter. directory_iterator throws when
// folder cannot be opened, so a missing folder fails the test instead of yielding nothing.
std::vector<std::string> jsonFiles(const std::string& folder) {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() == ".json") files.push_back(entry.path().string());
  }
  return files;
}

// Opening brackets followed by as many closing ones, so the result reaches a depth of levels
// arrays; for example, nested(2) is "[[]]".
std::string nested(std::size_t levels) {
  return std::string(levels, '[') + std::string(levels, ']');
}

// Opens the top-level array and one reminder object, then leaves the unknown member extra without
// a value. A test appends the value and closes with }], so the document already stands at depth 2
// before anything is appended.
const char* const kElementStart =
    R"([{"id":"a","kind":"k","entityId":1,"businessId":1,"financialYearId":1,"title":"t",)"
    R"("description":"d","scheduledAt":1,"extra":)";

// The record that object() writes with its default arguments, so accepted cases can be compared
// with it.
Reminder sample() {
  return Reminder("r-1", "invoice", 345, 12, 2024, "Invoice due", "Pay it", 1735812000000);
}

// One object in the JSON form with the eight members; `extra` goes in before the closing brace.
std::string object(std::string_view id = "r-1", std::string_view scheduledAt = "1735812000000",
                   std::string_view extra = "") {
  // Plain concatenation puts id and scheduledAt in unchanged, including quotes or invalid numbers
  // a test passes on purpose.
  return R"({"id":")" + std::string(id) +
         R"(","kind":"invoice","entityId":345,"businessId":12,"financialYearId":2024,)" +
         R"("title":"Invoice due","description":"Pay it","scheduledAt":)" +
         std::string(scheduledAt) + std::string(extra) + "}";
}

// Reads the checked-in example; the escaped byte strings are compared as bytes, so the file must
// keep exactly these encodings.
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
  // link() is not one of the eight JSON members, so this fixes how it is formed from the record,
  // including the negative entityId and the non-ASCII id.
  EXPECT_EQ(
      list[2].link(),
      "com.tamberlo.quorvel://notification/3/2023/taxReturn/-1/\xE7\xA8\x8E\xE5\x8A\xA1-2024-Q4");
}

// Every case must decode to count copies of sample(); whitespace, one leading byte-order mark,
// member order and unknown members must not change the result.
TEST(ReminderJsonTest, AcceptedForms) {
  const Reminder expected = sample();
  struct Case {
    std::string json;
    std::size_t count;
  } cases[] = {
      {"[]", 0},
      {" \n[ ]\n", 0},
      // A UTF-8 byte-order mark before the document is skipped.
      {"\xEF\xBB\xBF[]", 0},
      {"\xEF\xBB\xBF[" + object() + "]", 1},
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
      {"[" +
           object("r-1", "1735812000000",
                  R"(,"s":["\ud83d\ude00\n\"",true,false,null,{}],"huge":-1E+999)") +
           "]",
       1},
      // A repeated member: the last one counts.
      {"[" + object("r-1", "5", R"(,"scheduledAt":1735812000000)") + "]", 1},
      {"[" + object("r-1", "\"bad\"", R"(,"scheduledAt":1735812000000)") + "]", 1},
      {"[" + object("r-1", "1e400", R"(,"scheduledAt":1735812000000)") + "]", 1},
  };
  // For a repeated member only the later value survives: the object with scheduledAt 5 followed by
  // scheduledAt 1735812000000 therefore equals sample(), as do the cases whose first value is a
  // string or 1e400.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    auto decoded = decodeReminders(cases[i].json);
    ASSERT_TRUE(decoded.ok()) << "case " << i << ": " << decoded.error().description;
    ASSERT_EQ(decoded.value().size(), cases[i].count) << "case " << i;
    for (const Reminder& r : decoded.value()) EXPECT_TRUE(r == expected) << "case " << i;
  }
}

// Checks the exact ends of the signed 64-bit range at scheduledAt; one past either end is covered
// by RejectedFormsSayWhatAndWhere. "-0" reads as plain 0.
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
    // Only scheduledAt varies, passed as the raw literal so it reaches the parser unquoted.
    auto decoded = decodeReminders("[" + object("r-1", cases[i].literal) + "]");
    ASSERT_TRUE(decoded.ok()) << "case " << i << ": " << decoded.error().description;
    EXPECT_EQ(decoded.value()[0].scheduledAt(), cases[i].value) << "case " << i;
  }
}

// Well-formed JSON of the wrong shape. Each description names the element index and, where one is
// at fault, the member. All cases share one domain and the kReminderInvalidForm code.
TEST(ReminderJsonTest, RejectedFormsSayWhatAndWhere) {
  const std::string good = object();
  std::string noDescription = good;
  // Drops the description member with its trailing comma, so the second element stays valid JSON
  // and only the missing member is reported, as element 1.
  noDescription.erase(noDescription.find(R"("description")"),
                      std::string_view(R"("description":"Pay it",)").size());
  // Prefix shared by every scheduledAt fault in element 0.
  const std::string kAt = "element 0: member \"scheduledAt\" ";
  struct Case {
    std::string json;
    std::string description;
  } cases[] = {
      {"[" + good + "," + noDescription + "]", "element 1: missing member \"description\""},
      {"{}", "the top-level value is an object, not an array"},
      {R"({"a":1e400})", "the top-level value is an object, not an array"},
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
      // A whole value written with a fraction or an exponent is refused as written so, with the
      // integer to write while a double holds it exactly.
      {"[" + object("r-1", "5.0") + "]",
       kAt + "is written with a fraction or an exponent, not as an integer: write 5"},
      {"[" + object("r-1", "1e3") + "]",
       kAt + "is written with a fraction or an exponent, not as an integer: write 1000"},
      {"[" + object("r-1", "1.5e12") + "]",
       kAt + "is written with a fraction or an exponent, not as an integer: write 1500000000000"},
      {"[" + object("r-1", "-0.0") + "]",
       kAt + "is written with a fraction or an exponent, not as an integer: write 0"},
      {"[" + object("r-1", "9.1e18") + "]",
       kAt + "is written with a fraction or an exponent, not as an integer"},
      {"[" + object("r-1", "1e19") + "]", kAt + "is not an integer in the signed 64-bit range"},
      {"[" + object("r-1", "1735812000000", R"(,"scheduledAt":1.5)") + "]",
       kAt + "is not an integer in the signed 64-bit range"},
      {R"([{"id":7,"kind":"k"}])", "element 0: member \"id\" is a number, not a string"},
      {R"([{"id":null}])", "element 0: member \"id\" is null"},
      {R"([{"Id":"x"}])", "element 0: missing member \"id\""},
      // Members are checked in field order: "kind" is reported before the later bad "title".
      {R"([{"id":"x","title":1}])", "element 0: missing member \"kind\""},
  };
  // The description must match in full. Among the cases, 5.0, 1e3 and 1.5e12 get a hint with the
  // integer to write, while 9.1e18 gets none. 1e19 lies past 9223372036854775807, so it is a range
  // fault. The duplicate scheduledAt 1.5 is judged as the last value and also reported as a range
  // fault.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    auto decoded = decodeReminders(cases[i].json);
    ASSERT_FALSE(decoded.ok()) << "case " << i;
    EXPECT_EQ(decoded.error().description, cases[i].description) << "case " << i;
    EXPECT_EQ(decoded.error().domain, kReminderDecodingErrorDomain) << "case " << i;
    EXPECT_EQ(decoded.error().code, kReminderInvalidForm) << "case " << i;
  }
}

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
      // Places are counted from after a byte-order mark; only one is skipped, at the start.
      {"\xEF\xBB\xBF[1,]", "invalid JSON at line 1, column 4: "},
      {"\xEF\xBB\xBF\xEF\xBB\xBF[]", "invalid JSON at line 1, column 1: expected an array"},
      {" \xEF\xBB\xBF[]", "invalid JSON at line 1, column 2: expected an array"},
      // An unrelated fault next to a number beyond the parser's range is still found.
      {"[1e400, {\"a\":}]", "invalid JSON at line 1, column 14: "},
      // The first fault is the one reported, whatever comes after it.
      {"[1,,\"\xFF\"]", "invalid JSON at line 1, column 4: unexpected character"},
      {"[\xFF]", "invalid JSON at line 1, column 2: invalid UTF-8"},
      {"[{\"a\":1]", "invalid JSON at line 1, column 8: unexpected character"},
      {"{\"a\":",
       "invalid JSON at line 1, column 6: the document ends before every array and object"},
      {"[\"ok\", \"\\ud800\"]",
       "invalid JSON at line 1, column 9: invalid escape sequence in a string"},
  };
  // Only the expected prefix is compared, so cases whose expectation ends at the column fix the
  // place and leave the wording free. For example, the 1e400 case with {"a":} must point at the
  // closing brace, column 14. No description may contain a line break.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    auto decoded = decodeReminders(cases[i].json);
    ASSERT_FALSE(decoded.ok()) << "case " << i;
    const std::string& description = decoded.error().description;
    EXPECT_EQ(description.substr(0, cases[i].description.size()), cases[i].description)
        << "case " << i << ": " << description;
    EXPECT_EQ(description.find('\n'), std::string::npos) << "case " << i;
    // Every parse failure, empty document included, carries kReminderInvalidJson, which keeps it
    // apart from the shape faults above.
    EXPECT_EQ(decoded.error().code, kReminderInvalidJson) << "case " << i;
  }
}

// The encoder writes no whitespace, escapes quote, backslash and control characters in place, and
// writes the extreme integers out in full.
TEST(ReminderJsonTest, EncodingWritesTheEightMembersInFieldOrder) {
  EXPECT_EQ(encodeReminders({}), "[]");
  std::vector<Reminder> one = {Reminder("r\"1", "k\\", kMin, -3, 0, "t\n", "", kMax)};
  EXPECT_EQ(
      encodeReminders(one),
      R"([{"id":"r\"1","kind":"k\\","entityId":-9223372036854775808,"businessId":-3,)"
      R"("financialYearId":0,"title":"t\n","description":"","scheduledAt":9223372036854775807}])");
}

// Encode then decode must give back equal records. Ids, kinds and descriptions are also compared
// as strings, so a difference shows in the failure text.
TEST(ReminderJsonTest, RoundTripGivesEqualRecordsWithTheSameBytes) {
  // The records cover empty strings, every escaped character, control bytes, multi-byte text and
  // the int64 extremes. The explicit length 10 keeps the embedded nul in the kind; a plain literal
  // would end the string there.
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
    EXPECT_EQ(r.id(), reminders[i].id()) << "record " << i;
    EXPECT_EQ(r.kind(), reminders[i].kind()) << "record " << i;
    EXPECT_EQ(r.description(), reminders[i].description()) << "record " << i;
  }

  // Text that is not UTF-8 still encodes as valid JSON.
  std::vector<Reminder> invalid = {Reminder("\xFF", "k", 1, 2, 3, "t\xC3", "d", 4)};
  // Invalid bytes are replaced on the way out, so the reread id is the fixed three-byte sequence
  // expected below, not the original byte.
  auto reread = decodeReminders(encodeReminders(invalid));
  ASSERT_TRUE(reread.ok()) << reread.error().description;
  EXPECT_EQ(reread.value()[0].id(), "\xEF\xBF\xBD");
}

// The overload taking an rvalue string must decode the same as the copying one; json is moved from
// and not read again.
TEST(ReminderJsonTest, RvalueOverloadDecodesInPlace) {
  std::string json = "[" + object("in-place") + "]";
  auto decoded = decodeReminders(std::move(json));
  ASSERT_TRUE(decoded.ok()) << decoded.error().description;
  EXPECT_EQ(decoded.value()[0].id(), "in-place");
}

// The example reminder files that the schema check also reads: the decoder must agree with the
// schema on every one of them.
TEST(ReminderFilesTest, ValidExamplesDecode) {
  // The test data folder plus the shipped example file.
  std::vector<std::string> files =
      jsonFiles(std::string(QUORVEL_TEST_DATA_DIR) + "/reminders/valid");
  files.push_back(std::string(QUORVEL_SOURCE_DIR) + "/examples/reminders.json");
  // Requires at least one file from the folder besides the one pushed, so an empty folder cannot
  // pass unnoticed.
  ASSERT_GE(files.size(), 2u);
  for (const auto& file : files) {
    auto decoded = decodeReminders(testing::readFileOrDie(file));
    EXPECT_TRUE(decoded.ok()) << file << ": " << decoded.error().description;
    if (decoded.ok()) {
      // A valid example must also hold at least one reminder.
      EXPECT_FALSE(decoded.value().empty()) << file;
    }
  }
}

TEST(ReminderFilesTest, InvalidExamplesFailWithADescription) {
  const auto files = jsonFiles(std::string(QUORVEL_TEST_DATA_DIR) + "/reminders/invalid");
  // A floor of five files, so a nearly empty folder cannot pass.
  ASSERT_GE(files.size(), 5u);
  for (const auto& file : files) {
    auto decoded = decodeReminders(testing::readFileOrDie(file));
    ASSERT_FALSE(decoded.ok()) << file;
    EXPECT_FALSE(decoded.error().description.empty()) << file;
    // Descriptions stay on one line, as in the invalid JSON test.
    EXPECT_EQ(decoded.error().description.find('\n'), std::string::npos) << file;
  }
}

// Up to 1024 arrays and objects in one another decode as usual; beyond that the document is
// refused with its place, whatever else is wrong with it, and without exhausting the stack.
TEST(NestingFaultTest, NestingBeyondTheLimitIsAClearErrorAtItsPlace) {
  // The limit is a depth of 1024, and the outer array counts. nested(1024) is allowed, while
  // nested(1025) fails at its last bracket, column 1025. With kElementStart, the array and object
  // add two levels, so nested(1022) is the deepest that decodes; nested(1023) fails at its last
  // bracket, column strlen(kElementStart) + 1023.
  const std::string tooDeep = "values are nested too deeply";
  struct Case {
    std::string json;
    std::string expected;  // empty: decodes
  } cases[] = {
      {kElementStart + nested(1022) + "}]", ""},
      {nested(1024), "element 0: is an array, not an object"},
      {"[1e400," + nested(1023) + "]", "element 0: is a number, not an object"},
      {kElementStart + nested(1023) + "}]", "invalid JSON at line 1, column " +
                                                std::to_string(std::strlen(kElementStart) + 1023) +
                                                ": " + tooDeep},
      {nested(1025), "invalid JSON at line 1, column 1025: " + tooDeep},
      {nested(10000), "invalid JSON at line 1, column 1025: " + tooDeep},
      {std::string(1'000'000, '['), "invalid JSON at line 1, column 1025: " + tooDeep},
      // A number beyond the parser's range makes the decoder walk the whole document itself.
      {"[1e400," + nested(1024) + "]", "invalid JSON at line 1, column 1031: " + tooDeep},
      {"[1e400," + std::string(1'000'000, '[') + "1]",
       "invalid JSON at line 1, column 1031: " + tooDeep},
  };
  // "[1e400," takes columns 1 to 7, so in the 1e400 cases the nested brackets start at column 8.
  // The one reaching depth 1025 sits at 7 + 1024 = 1031, even with a million brackets after it.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    ErrorOr<std::vector<Reminder>> decoded = decodeReminders(cases[i].json);
    // An empty expectation means the case must decode to exactly one record.
    if (cases[i].expected.empty()) {
      ASSERT_TRUE(decoded.ok()) << "case " << i << ": " << decoded.error().description;
      EXPECT_EQ(decoded.value().size(), 1u) << "case " << i;
    } else {
      ASSERT_FALSE(decoded.ok()) << "case " << i;
      EXPECT_EQ(decoded.error().description, cases[i].expected) << "case " << i;
    }
  }
}

}  // namespace
}  // namespace quorvel
