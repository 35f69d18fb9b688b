#include "base/json_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "base/utf8.h"

namespace quorvel {

namespace {

// A decimal form of a finite double: (-)d.ddd x 10^exponent.
struct ShortestDecimal {
  bool negative = false;
  std::string digits;
  int exponent = 0;
};

// The form that "%e" wrote; `point` receives the locale's decimal point when the text has one.
ShortestDecimal parseScientific(const char* text, std::string& point) {
  ShortestDecimal decimal;
  const char* c = text;
  if (*c == '-') {
    decimal.negative = true;
    ++c;
  }
  for (; *c != '\0' && *c != 'e'; ++c) {
    if (*c >= '0' && *c <= '9') {
      decimal.digits.push_back(*c);
    } else if (decimal.digits.size() == 1) {
      point.push_back(*c);
    }
  }
  if (*c == 'e') decimal.exponent = static_cast<int>(std::strtol(c + 1, nullptr, 10));
  return decimal;
}

// Whether strtod, in the locale that wrote `point`, reads the form back as `value`.
bool readsBack(const ShortestDecimal& decimal, const std::string& point, double value) {
  std::string text = decimal.negative ? "-" : "";
  text += decimal.digits.front();
  if (decimal.digits.size() > 1) text.append(point).append(decimal.digits, 1);
  text += 'e' + std::to_string(decimal.exponent);
  return std::strtod(text.c_str(), nullptr) == value;
}

// The form one unit of its last digit away, up or down in magnitude, with as many digits.
ShortestDecimal nextDecimal(ShortestDecimal decimal, bool up) {
  std::string& digits = decimal.digits;
  std::size_t i = digits.size();
  while (i > 0) {
    --i;
    if (up ? digits[i] != '9' : digits[i] != '0') {
      digits[i] = static_cast<char>(digits[i] + (up ? 1 : -1));
      break;
    }
    digits[i] = up ? '0' : '9';
    if (i == 0) {
      // 9.99 up is 1.00 x 10 (and no form is below 0.00).
      digits.front() = '1';
      ++decimal.exponent;
    }
  }
  if (digits.front() == '0') {
    // 1.00 down is 9.99 x 10^-1: drops to one digit fewer, which is still a candidate.
    digits.erase(0, 1);
    --decimal.exponent;
  }
  return decimal;
}

// The shortest digits that read back as `value` (finite, not zero), nearest to it among those:
// what std::to_chars writes. Computed with the C library, since the C++ library of macOS offers
// floating-point std::to_chars only from macOS 13.3. For each number of digits, "%.*e" gives the
// correctly rounded form; when it does not read back, the only other form of that length that
// can is its neighbour on the value's other side (the values a double stands for reach further on
// one side of a power of two than on the other). 17 digits always read back. The locale's decimal
// point does not matter: strtod reads in the locale snprintf wrote in.
ShortestDecimal shortestDecimal(double value) {
  char text[64];
  for (int precision = 0;; ++precision) {
    std::snprintf(text, sizeof text, "%.*e", precision, value);
    std::string point;
    ShortestDecimal decimal = parseScientific(text, point);
    const double read = std::strtod(text, nullptr);
    if (read == value || precision >= 16) return decimal;
    ShortestDecimal other = nextDecimal(decimal, std::fabs(read) < std::fabs(value));
    if (readsBack(other, point, value)) return other;
  }
}

// d.ddde+XX: at least two exponent digits, as printf writes them.
void appendScientific(std::string& out, const ShortestDecimal& decimal) {
  if (decimal.negative) out += '-';
  out += decimal.digits.front();
  if (decimal.digits.size() > 1) {
    out += '.';
    out.append(decimal.digits, 1);
  }
  out += decimal.exponent < 0 ? "e-" : "e+";
  const int magnitude = decimal.exponent < 0 ? -decimal.exponent : decimal.exponent;
  if (magnitude < 10) out += '0';
  out += std::to_string(magnitude);
}

// The digits with a decimal point and no exponent.
void appendFixed(std::string& out, const ShortestDecimal& decimal) {
  if (decimal.negative) out += '-';
  const int count = static_cast<int>(decimal.digits.size());
  if (decimal.exponent < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-decimal.exponent - 1), '0');
    out += decimal.digits;
  } else if (decimal.exponent + 1 >= count) {
    out += decimal.digits;
    out.append(static_cast<std::size_t>(decimal.exponent + 1 - count), '0');
  } else {
    out.append(decimal.digits, 0, static_cast<std::size_t>(decimal.exponent + 1));
    out += '.';
    out.append(decimal.digits, static_cast<std::size_t>(decimal.exponent + 1));
  }
}

}  // namespace

void appendJsonString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      std::size_t n = decodeUtf8(text, i).length;
      if (n == 0) {
        out += "\xEF\xBF\xBD";
        ++i;
      } else {
        out.append(text.substr(i, n));
        i += n;
      }
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
    ++i;
  }
  out.push_back('"');
}

void appendJsonInteger(std::string& out, std::int64_t value) {
  char buffer[24];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

void appendJsonNumber(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
  } else if (value == std::trunc(value) && std::fabs(value) < 9007199254740992.0) {
    appendJsonInteger(out, static_cast<std::int64_t>(value));
  } else {
    const ShortestDecimal decimal = shortestDecimal(value);
    // A larger whole number in plain digits (2^64 is "18446744073709551616") can be beyond the
    // integer range of the reader, which then refuses the whole file: such numbers take an
    // exponent.
    if (value == std::trunc(value)) {
      appendScientific(out, decimal);
      return;
    }
    std::string fixed;
    appendFixed(fixed, decimal);
    std::string scientific;
    appendScientific(scientific, decimal);
    out += fixed.size() <= scientific.size() ? fixed : scientific;
  }
}

}  // namespace quorvel
