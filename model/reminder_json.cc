// Decoding and encoding of the JSON form of reminder arrays.
#include <simdjson.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json_fault.h"
#include "base/json_text.h"
#include "model/reminder.h"

namespace quorvel {

namespace {

namespace dom = simdjson::dom;

// Member names in field order.
enum Member { kId, kKind, kEntityId, kBusinessId, kFinancialYearId, kTitle, kDescription, kAt };
constexpr std::string_view kMemberNames[] = {
    "id",    "kind",        "entityId",   "businessId", "financialYearId",
    "title", "description", "scheduledAt"};
constexpr int kMemberCount = 8;

int memberOf(std::string_view key) {
  switch (key.size()) {
    case 2:
      return key == "id" ? kId : -1;
    case 4:
      return key == "kind" ? kKind : -1;
    case 5:
      return key == "title" ? kTitle : -1;
    case 8:
      return key == "entityId" ? kEntityId : -1;
    case 10:
      return key == "businessId" ? kBusinessId : -1;
    case 11:
      return key == "description" ? kDescription : key == "scheduledAt" ? kAt : -1;
    case 15:
      return key == "financialYearId" ? kFinancialYearId : -1;
    default:
      return -1;
  }
}

// The parsed document that decoded records share; their texts point into it.
struct ParsedDocument {
  dom::document document;
};

const char* describe(dom::element_type type) {
  switch (type) {
    case dom::element_type::ARRAY:
      return "an array";
    case dom::element_type::OBJECT:
      return "an object";
    case dom::element_type::STRING:
      return "a string";
    case dom::element_type::INT64:
    case dom::element_type::UINT64:
    case dom::element_type::DOUBLE:
      return "a number";
    case dom::element_type::BOOL:
      return "a boolean";
    case dom::element_type::NULL_VALUE:
      return "null";
  }
  return "a value";
}

Error formError(std::string description) {
  return Error{kReminderDecodingErrorDomain, kReminderInvalidForm, std::move(description)};
}

Error elementError(std::size_t index, std::string_view what) {
  return formError("element " + std::to_string(index) + ": " + std::string(what));
}

// Why a number is no member integer. One whose value is whole but that is written with a fraction
// or an exponent ("1.5e12", "5.0") is refused as written so, with the value to write when a double
// holds it exactly; any other is out of range or not whole. (A number beyond what a double holds
// reaches here as a fraction, see diagnose.)
std::string notAnInteger(dom::element value) {
  constexpr double kTwoTo53 = 9007199254740992.0;
  constexpr double kTwoTo63 = 9223372036854775808.0;
  double number = 0;
  if (!value.is_double() || value.get_double().get(number) || std::trunc(number) != number ||
      !(std::fabs(number) < kTwoTo63)) {
    return "is not an integer in the signed 64-bit range";
  }
  std::string why = "is written with a fraction or an exponent, not as an integer";
  if (std::fabs(number) <= kTwoTo53) {
    why += ": write " + std::to_string(static_cast<std::int64_t>(number));
  }
  return why;
}

Error memberError(std::size_t index, int member, std::string_view what) {
  return elementError(index,
                      "member \"" + std::string(kMemberNames[member]) + "\" " + std::string(what));
}

Error syntaxError(std::string_view text, std::optional<std::size_t> offset, std::string_view what) {
  std::string description = "invalid JSON";
  if (offset) description += " at " + placeOf(text, *offset);
  description += ": ";
  description += what;
  return Error{kReminderDecodingErrorDomain, kReminderInvalidJson, std::move(description)};
}

// Called when the DOM parser refused `buffer` (padded). Returns the fault with its place, or
// nothing when the document is valid JSON whose only trouble is numbers beyond the DOM parser's
// range. The parser cannot be told to keep such numbers, so they are overwritten in place with
// "0.5" and spaces, for the caller to parse again: read as a member of a reminder, "0.5" is refused
// just as the original number is, and elsewhere it is ignored.
std::optional<Error> diagnose(char* buffer, std::size_t length, simdjson::error_code domError) {
  const std::string_view text(buffer, length);
  const std::size_t start = text.find_first_not_of(" \t\r\n");
  if (start == text.npos) {
    return syntaxError(text, std::nullopt, describeJsonError(simdjson::EMPTY));
  }
  // Only an array decodes: when the top-level value is no array or object, that is the fault.
  if (text[start] != '[' && text[start] != '{') {
    return syntaxError(text, start, "expected an array");
  }
  const JsonScan scan = scanJson(text);
  if (scan.fault) return syntaxError(text, scan.fault->offset, describeJsonError(scan.fault->kind));
  if (scan.outOfRange.empty()) return syntaxError(text, std::nullopt, describeJsonError(domError));
  for (std::string_view token : scan.outOfRange) {
    // No such token is shorter than "1e309", so "0.5" fits.
    char* first = buffer + (token.data() - text.data());
    std::fill(first, first + token.size(), ' ');
    std::copy_n("0.5", 3, first);
  }
  return std::nullopt;
}

ErrorOr<std::vector<Reminder>> decodeArray(dom::element root, std::shared_ptr<const void> owner) {
  dom::array array;
  if (root.get_array().get(array)) {
    return formError("the top-level value is " + std::string(describe(root.type())) +
                     ", not an array");
  }
  std::vector<Reminder> reminders;
  reminders.reserve(array.size());
  std::size_t index = 0;
  for (dom::element element : array) {
    dom::object object;
    if (element.get_object().get(object)) {
      return elementError(index, std::string("is ") + describe(element.type()) + ", not an object");
    }
    dom::element members[kMemberCount];
    bool present[kMemberCount] = {};
    for (dom::key_value_pair field : object) {
      int member = memberOf(field.key);
      if (member < 0) continue;
      members[member] = field.value;  // a repeated member: the last one counts
      present[member] = true;
    }
    std::string_view texts[kMemberCount];
    std::int64_t integers[kMemberCount] = {};
    for (int member = 0; member < kMemberCount; ++member) {
      if (!present[member]) {
        return elementError(index, "missing member \"" + std::string(kMemberNames[member]) + "\"");
      }
      dom::element value = members[member];
      bool isText = member == kId || member == kKind || member == kTitle || member == kDescription;
      if (value.is_null()) return memberError(index, member, "is null");
      if (isText) {
        if (value.get_string().get(texts[member])) {
          return memberError(index, member,
                             std::string("is ") + describe(value.type()) + ", not a string");
        }
      } else if (value.get_int64().get(integers[member])) {
        if (!value.is_number()) {
          return memberError(index, member,
                             std::string("is ") + describe(value.type()) + ", not a number");
        }
        return memberError(index, member, notAnInteger(value));
      }
    }
    reminders.push_back(Reminder::sharing(owner, texts[kId], texts[kKind], integers[kEntityId],
                                          integers[kBusinessId], integers[kFinancialYearId],
                                          texts[kTitle], texts[kDescription], integers[kAt]));
    ++index;
  }
  return reminders;
}

}  // namespace

ErrorOr<std::vector<Reminder>> decodeReminders(std::string&& json) {
  // A UTF-8 byte-order mark before the document is skipped, as the system's JSON reader does;
  // places of errors are counted from after it.
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  const std::size_t skipped = std::string_view(json).starts_with(kByteOrderMark) ? 3 : 0;
  const std::size_t length = json.size() - skipped;
  json.resize(json.size() + simdjson::SIMDJSON_PADDING);
  char* const text = json.data() + skipped;
  auto parsed = std::make_shared<ParsedDocument>();
  dom::element root;
  {
    dom::parser parser;
    auto error = parser.parse_into_document(parsed->document, text, length, false).get(root);
    if (error) {
      if (auto fault = diagnose(text, length, error)) return *std::move(fault);
      if (auto again =
              parser.parse_into_document(parsed->document, text, length, false).get(root)) {
        return syntaxError(std::string_view(text, length), std::nullopt, describeJsonError(again));
      }
    }
  }
  // The document holds its own copy of every text; the input is no longer needed.
  std::string().swap(json);
  return decodeArray(root, std::move(parsed));
}

ErrorOr<std::vector<Reminder>> decodeReminders(std::string_view json) {
  std::string copy;
  copy.reserve(json.size() + simdjson::SIMDJSON_PADDING);
  copy.assign(json);
  return decodeReminders(std::move(copy));
}

std::string encodeReminders(std::span<const Reminder> reminders) {
  std::string out;
  out.push_back('[');
  for (const Reminder& r : reminders) {
    if (out.size() > 1) out.push_back(',');
    out += "{\"id\":";
    appendJsonString(out, r.id());
    out += ",\"kind\":";
    appendJsonString(out, r.kind());
    out += ",\"entityId\":";
    appendJsonInteger(out, r.entityId());
    out += ",\"businessId\":";
    appendJsonInteger(out, r.businessId());
    out += ",\"financialYearId\":";
    appendJsonInteger(out, r.financialYearId());
    out += ",\"title\":";
    appendJsonString(out, r.title());
    out += ",\"description\":";
    appendJsonString(out, r.description());
    out += ",\"scheduledAt\":";
    appendJsonInteger(out, r.scheduledAt());
    out.push_back('}');
  }
  out.push_back(']');
  return out;
}

}  // namespace quorvel
