// Decoding and encoding of the JSON form of reminder arrays.
#include <simdjson.h>
#include <utf8proc.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json_text.h"
#include "model/reminder.h"

namespace quorvel {

namespace {

namespace dom = simdjson::dom;
namespace ondemand = simdjson::ondemand;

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

Error memberError(std::size_t index, int member, std::string_view what) {
  return elementError(index,
                      "member \"" + std::string(kMemberNames[member]) + "\" " + std::string(what));
}

// "line 3, column 7": lines counted from 1, columns in characters from 1.
std::string placeOf(std::string_view text, std::size_t offset) {
  std::size_t line = 1;
  std::size_t column = 1;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      ++line;
      column = 1;
    } else if ((c & 0xC0) != 0x80) {
      ++column;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

Error syntaxError(std::string_view text, std::optional<std::size_t> offset, std::string_view what) {
  std::string description = "invalid JSON";
  if (offset) description += " at " + placeOf(text, *offset);
  description += ": ";
  description += what;
  return Error{kReminderDecodingErrorDomain, kReminderInvalidJson, std::move(description)};
}

std::string_view describe(simdjson::error_code code) {
  switch (code) {
    case simdjson::EMPTY:
      return "the document is empty";
    case simdjson::CAPACITY:
      return "the document is too large";
    case simdjson::DEPTH_ERROR:
      return "values are nested too deeply";
    case simdjson::TAPE_ERROR:
      return "unexpected character, or a missing comma, colon, bracket or brace";
    case simdjson::TRAILING_CONTENT:
      return "unexpected text after the top-level value";
    case simdjson::STRING_ERROR:
      return "invalid escape sequence in a string";
    case simdjson::UTF8_ERROR:
      return "invalid UTF-8";
    case simdjson::UNESCAPED_CHARS:
      return "unescaped control character in a string";
    case simdjson::UNCLOSED_STRING:
      return "a string is never closed";
    case simdjson::NUMBER_ERROR:
      return "invalid number";
    case simdjson::INCORRECT_TYPE:
    case simdjson::T_ATOM_ERROR:
    case simdjson::F_ATOM_ERROR:
    case simdjson::N_ATOM_ERROR:
      return "invalid literal";
    default:
      return simdjson::error_message(code);
  }
}

// The faults that the parser finds before it looks at the structure (encoding, control characters
// and unclosed strings), with their place. The parser itself does not say where they are.
std::optional<std::pair<std::size_t, simdjson::error_code>> findTextFault(std::string_view text) {
  bool inString = false;
  std::size_t stringStart = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      utf8proc_int32_t codePoint;
      utf8proc_ssize_t n =
          utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + i),
                           static_cast<utf8proc_ssize_t>(text.size() - i), &codePoint);
      if (n <= 0) return std::pair(i, simdjson::UTF8_ERROR);
      i += static_cast<std::size_t>(n);
      continue;
    }
    if (!inString) {
      if (c == '"') inString = true, stringStart = i;
    } else if (c == '\\') {
      ++i;
    } else if (c == '"') {
      inString = false;
    } else if (c < 0x20) {
      return std::pair(i, simdjson::UNESCAPED_CHARS);
    }
    ++i;
  }
  if (inString) return std::pair(stringStart, simdjson::UNCLOSED_STRING);
  return std::nullopt;
}

enum class NumberToken { kInvalid, kInt64, kOther };

// Checks a number token against the JSON grammar: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
NumberToken classifyNumber(std::string_view token) {
  std::size_t i = 0;
  auto digits = [&] {
    std::size_t start = i;
    while (i < token.size() && token[i] >= '0' && token[i] <= '9') ++i;
    return i - start;
  };
  if (i < token.size() && token[i] == '-') ++i;
  std::size_t intStart = i;
  std::size_t intDigits = digits();
  if (intDigits == 0 || (intDigits > 1 && token[intStart] == '0')) return NumberToken::kInvalid;
  bool integral = true;
  if (i < token.size() && token[i] == '.') {
    ++i;
    if (digits() == 0) return NumberToken::kInvalid;
    integral = false;
  }
  if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
    ++i;
    if (i < token.size() && (token[i] == '+' || token[i] == '-')) ++i;
    if (digits() == 0) return NumberToken::kInvalid;
    integral = false;
  }
  if (i != token.size()) return NumberToken::kInvalid;
  if (!integral) return NumberToken::kOther;
  std::int64_t value;
  auto result = std::from_chars(token.data(), token.data() + token.size(), value);
  return result.ec == std::errc() ? NumberToken::kInt64 : NumberToken::kOther;
}

// Most arrays and objects nested in one another that a document may hold: the DOM parser's limit.
constexpr std::size_t kMaxNesting = simdjson::DEFAULT_MAX_DEPTH;

// Walks a document that the DOM parser refused, to find where it stops being JSON. Numbers that
// are valid JSON but no integer within the signed 64-bit range are collected instead: the DOM
// parser refuses some of them (beyond its range) although the document is valid JSON.
class FaultFinder {
 public:
  std::vector<std::string_view> numbers;

  // `depth` counts the arrays and objects around `value`. Past the DOM parser's limit the walk
  // stops: the document was refused for its depth, and going deeper would overrun the on-demand
  // parser's depth bookkeeping (and, for millions of levels, this function's stack).
  simdjson::error_code walk(ondemand::value value, std::size_t depth = 0) {
    ondemand::json_type type;
    if (auto error = value.type().get(type)) return error;
    if ((type == ondemand::json_type::array || type == ondemand::json_type::object) &&
        depth >= kMaxNesting) {
      return simdjson::DEPTH_ERROR;
    }
    switch (type) {
      case ondemand::json_type::array: {
        ondemand::array array;
        if (auto error = value.get_array().get(array)) return error;
        for (auto element : array) {
          ondemand::value item;
          if (auto error = std::move(element).get(item)) return error;
          if (auto error = walk(item, depth + 1)) return error;
        }
        return simdjson::SUCCESS;
      }
      case ondemand::json_type::object: {
        ondemand::object object;
        if (auto error = value.get_object().get(object)) return error;
        for (auto result : object) {
          ondemand::field field;
          std::string_view key;
          if (auto error = std::move(result).get(field)) return error;
          if (auto error = field.unescaped_key().get(key)) return error;
          if (auto error = walk(field.value(), depth + 1)) return error;
        }
        return simdjson::SUCCESS;
      }
      case ondemand::json_type::string: {
        std::string_view text;
        return value.get_string().get(text);
      }
      case ondemand::json_type::number: {
        std::string_view token = value.raw_json_token();
        while (!token.empty() && std::string_view(" \t\r\n").find(token.back()) != token.npos) {
          token.remove_suffix(1);
        }
        NumberToken kind = classifyNumber(token);
        if (kind == NumberToken::kInvalid) return simdjson::NUMBER_ERROR;
        if (kind == NumberToken::kOther) numbers.push_back(token);
        return simdjson::SUCCESS;
      }
      case ondemand::json_type::boolean: {
        bool flag;
        return value.get_bool().get(flag);
      }
      case ondemand::json_type::null: {
        bool isNull;
        if (auto error = value.is_null().get(isNull)) return error;
        return isNull ? simdjson::SUCCESS : simdjson::N_ATOM_ERROR;
      }
    }
    return simdjson::SUCCESS;
  }
};

// Called when the DOM parser refused `buffer` (padded). Returns the fault with its place. When the
// document is valid JSON whose only trouble is numbers beyond the DOM parser's range, those numbers
// are overwritten in place with "0.5" and spaces and nothing is returned: read as a member of a
// reminder, "0.5" is refused just as the original number is, and elsewhere it is ignored.
std::optional<Error> diagnose(char* buffer, std::size_t length, simdjson::error_code domError) {
  std::string_view text(buffer, length);
  if (auto fault = findTextFault(text)) {
    return syntaxError(text, fault->first, describe(fault->second));
  }
  ondemand::parser parser;
  // Room for the walk to reach its own limit: the on-demand parser counts the document itself as
  // a level too.
  if (auto error = parser.allocate(length, kMaxNesting + 2)) {
    return syntaxError(text, std::nullopt, describe(error));
  }
  ondemand::document document;
  simdjson::padded_string_view padded(buffer, length, length + simdjson::SIMDJSON_PADDING);
  if (auto error = parser.iterate(padded).get(document)) {
    // The structure check before the walk fails this way when brackets are left open.
    if (error == simdjson::TAPE_ERROR) {
      return syntaxError(text, length, "the document ends before every array and object is closed");
    }
    return syntaxError(text, std::nullopt, describe(error));
  }
  ondemand::value root;
  if (document.get_value().get(root)) {
    std::size_t start = text.find_first_not_of(" \t\r\n");
    return syntaxError(text, start == text.npos ? 0 : start, "expected an array");
  }
  FaultFinder finder;
  simdjson::error_code error = finder.walk(root);
  const char* location = nullptr;
  bool inside = !document.current_location().get(location);
  if (!error && inside) error = simdjson::TRAILING_CONTENT;
  if (error) {
    // Outside the document means that it ended too early.
    std::size_t offset = inside ? static_cast<std::size_t>(location - buffer) : length;
    return syntaxError(text, offset, describe(error));
  }
  if (finder.numbers.empty()) return syntaxError(text, std::nullopt, describe(domError));
  for (std::string_view token : finder.numbers) {
    // Every such token is at least three characters long ("1e9", "0.5").
    char* start = buffer + (token.data() - text.data());
    std::fill(start, start + token.size(), ' ');
    std::copy_n("0.5", 3, start);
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
        return memberError(index, member, "is not an integer in the signed 64-bit range");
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
  const std::size_t length = json.size();
  json.resize(length + simdjson::SIMDJSON_PADDING);
  auto parsed = std::make_shared<ParsedDocument>();
  dom::element root;
  {
    dom::parser parser;
    auto error = parser.parse_into_document(parsed->document, json.data(), length, false).get(root);
    if (error) {
      if (auto fault = diagnose(json.data(), length, error)) return *std::move(fault);
      if (auto again =
              parser.parse_into_document(parsed->document, json.data(), length, false).get(root)) {
        return syntaxError(std::string_view(json.data(), length), std::nullopt, describe(again));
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
