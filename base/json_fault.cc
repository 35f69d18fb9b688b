#include "base/json_fault.h"

#include <bitset>
#include <cerrno>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/utf8.h"

namespace quorvel {

namespace {

constexpr std::size_t kMaxNesting = simdjson::DEFAULT_MAX_DEPTH;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Numbers and literals run up to whitespace or a structural character, as for the DOM parser.
bool endsToken(char c) {
  return isSpace(c) || std::string_view(",:[]{}").find(c) != std::string_view::npos;
}

// The length of the valid UTF-8 sequence at text[i], 0 when none starts there.
std::size_t utf8Length(std::string_view text, std::size_t i) { return decodeUtf8(text, i).length; }

// A byte that the grammar does not allow where it stands.
simdjson::error_code unexpected(std::string_view text, std::size_t i) {
  return utf8Length(text, i) == 0 ? simdjson::UTF8_ERROR : simdjson::TAPE_ERROR;
}

// The value of the four hex digits that `text` starts with, -1 when it does not.
int hex4(std::string_view text) {
  unsigned value = 0;
  if (text.size() < 4) return -1;
  auto [end, error] = std::from_chars(text.data(), text.data() + 4, value, 16);
  return error == std::errc() && end == text.data() + 4 ? static_cast<int>(value) : -1;
}

// The length of the escape sequence that `text` starts with (at its backslash), 0 when it is
// invalid. A \u escape of a high surrogate must be followed by one of a low surrogate, and a low
// surrogate may not stand alone.
std::size_t escapeLength(std::string_view text) {
  if (text.size() < 2) return 0;
  if (std::string_view("\"\\/bfnrt").find(text[1]) != std::string_view::npos) return 2;
  if (text[1] != 'u') return 0;
  const int unit = hex4(text.substr(2));
  if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF)) return 0;
  if (unit < 0xD800 || unit > 0xDBFF) return 6;
  const int low = text.substr(6, 2) == "\\u" ? hex4(text.substr(8)) : -1;
  return low >= 0xDC00 && low <= 0xDFFF ? 12 : 0;
}

// Scans the string whose opening quote is at text[i] and leaves `i` after its closing quote.
std::optional<JsonFault> scanString(std::string_view text, std::size_t& i) {
  const std::size_t start = i++;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    std::size_t length = 1;
    if (c == '"') {
      ++i;
      return std::nullopt;
    } else if (c < 0x20) {
      return JsonFault{i, simdjson::UNESCAPED_CHARS};
    } else if (c == '\\') {
      length = escapeLength(text.substr(i));
      if (length == 0) return JsonFault{i, simdjson::STRING_ERROR};
    } else if (c >= 0x80) {
      length = utf8Length(text, i);
      if (length == 0) return JsonFault{i, simdjson::UTF8_ERROR};
    }
    i += length;
  }
  return JsonFault{start, simdjson::UNCLOSED_STRING};
}

// -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
bool isNumber(std::string_view token) {
  std::size_t i = token.starts_with('-') ? 1 : 0;
  auto digits = [&] {
    const std::size_t start = i;
    while (i < token.size() && isDigit(token[i])) ++i;
    return i - start;
  };
  const std::size_t integerStart = i;
  const std::size_t integerDigits = digits();
  if (integerDigits == 0 || (integerDigits > 1 && token[integerStart] == '0')) return false;
  if (i < token.size() && token[i] == '.') {
    ++i;
    if (digits() == 0) return false;
  }
  if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
    ++i;
    if (i < token.size() && (token[i] == '+' || token[i] == '-')) ++i;
    if (digits() == 0) return false;
  }
  return i == token.size();
}

// Whether the number `token` reads into a 64-bit integer, or, when it has a fraction or an
// exponent, into a double that is neither infinite nor zero where the digits are not (a number
// that overflows or underflows), as std::from_chars reads it. The double is read with strtod:
// the C++ library of macOS offers std::from_chars for floating point only from macOS 26. strtod
// reads the decimal point of the C locale in force, so the token's "." is written as that point.
bool inRange(std::string_view token) {
  const char* first = token.data();
  const char* last = first + token.size();
  if (token.find_first_of(".eE") == std::string_view::npos) {
    std::int64_t signedValue;
    std::uint64_t unsignedValue;
    return std::from_chars(first, last, signedValue).ec == std::errc() ||
           std::from_chars(first, last, unsignedValue).ec == std::errc();
  }
  std::string number(token);
  if (const std::size_t point = number.find('.'); point != std::string::npos) {
    number.replace(point, 1, std::localeconv()->decimal_point);
  }
  errno = 0;
  const double value = std::strtod(number.c_str(), nullptr);
  return !(errno == ERANGE && (std::isinf(value) || value == 0));
}

}  // namespace

JsonScan scanJson(std::string_view text) {
  JsonScan scan;
  auto fail = [&scan](std::size_t offset, simdjson::error_code kind) {
    scan.fault = JsonFault{offset, kind};
    scan.outOfRange.clear();
    return scan;
  };
  // What the grammar allows next (besides whitespace); "Close" is the bracket or brace that closes
  // the innermost array or object.
  enum { kValue, kValueOrClose, kKey, kKeyOrClose, kColon, kCommaOrClose, kEnd } next = kValue;
  std::bitset<kMaxNesting> isObject;  // for each open array or object, from the outermost
  std::size_t depth = 0;              // how many are open
  std::size_t i = 0;
  while (true) {
    while (i < text.size() && isSpace(text[i])) ++i;
    if (i == text.size()) {
      if (next == kEnd) return scan;
      return fail(i, depth == 0 ? simdjson::EMPTY : simdjson::INCOMPLETE_ARRAY_OR_OBJECT);
    }
    const char c = text[i];
    if (next == kEnd) return fail(i, simdjson::TRAILING_CONTENT);
    if ((next == kValueOrClose || next == kKeyOrClose || next == kCommaOrClose) &&
        c == (isObject[depth - 1] ? '}' : ']')) {
      ++i;
      next = --depth == 0 ? kEnd : kCommaOrClose;
      continue;
    }
    if (next == kColon) {
      if (c != ':') return fail(i, unexpected(text, i));
      ++i;
      next = kValue;
      continue;
    }
    if (next == kCommaOrClose) {
      if (c != ',') return fail(i, unexpected(text, i));
      ++i;
      next = isObject[depth - 1] ? kKey : kValue;
      continue;
    }
    if (next == kKey || next == kKeyOrClose) {
      if (c != '"') return fail(i, unexpected(text, i));
      if (auto fault = scanString(text, i)) return fail(fault->offset, fault->kind);
      next = kColon;
      continue;
    }
    // A value.
    if (c == '[' || c == '{') {
      if (depth == kMaxNesting) return fail(i, simdjson::DEPTH_ERROR);
      isObject[depth++] = c == '{';
      ++i;
      next = c == '{' ? kKeyOrClose : kValueOrClose;
      continue;
    }
    next = depth == 0 ? kEnd : kCommaOrClose;
    if (c == '"') {
      if (auto fault = scanString(text, i)) return fail(fault->offset, fault->kind);
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && !endsToken(text[end])) ++end;
    const std::string_view token = text.substr(i, end - i);
    if (c == '-' || isDigit(c)) {
      if (!isNumber(token)) return fail(i, simdjson::NUMBER_ERROR);
      if (!inRange(token)) scan.outOfRange.push_back(token);
    } else if (c == 't' || c == 'f' || c == 'n') {
      if (token != "true" && token != "false" && token != "null") {
        return fail(i, c == 't'   ? simdjson::T_ATOM_ERROR
                       : c == 'f' ? simdjson::F_ATOM_ERROR
                                  : simdjson::N_ATOM_ERROR);
      }
    } else {
      return fail(i, unexpected(text, i));
    }
    i = end;
  }
}

std::string_view describeJsonError(simdjson::error_code code) {
  switch (code) {
    case simdjson::EMPTY:
      return "the document is empty";
    case simdjson::CAPACITY:
      return "the document is too large";
    case simdjson::DEPTH_ERROR:
      return "values are nested too deeply";
    case simdjson::TAPE_ERROR:
      return "unexpected character, or a missing comma, colon, bracket or brace";
    case simdjson::INCOMPLETE_ARRAY_OR_OBJECT:
      return "the document ends before every array and object is closed";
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

std::string placeOf(std::string_view text, std::size_t offset) {
  std::size_t line = 1;
  std::size_t column = 1;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      ++line;
      column = 1;
    } else if ((c & 0xC0) != 0x80) {
      ++column;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

}  // namespace quorvel
