#include "platform/mac/log_privacy.h"

namespace quorvel {

namespace {

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool beginsWord(std::string_view line, std::size_t at) {
  if (at == 0) return true;
  const char before = line[at - 1];
  return before == ' ' || before == '(' || before == '=' || before == '"' || before == '\'';
}

// RFC 3986: scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ), then "://".
bool beginsLink(std::string_view text) {
  if (text.empty() || !isLetter(text.front())) return false;
  std::size_t i = 1;
  while (i < text.size() && (isLetter(text[i]) || isDigit(text[i]) || text[i] == '+' ||
                             text[i] == '-' || text[i] == '.')) {
    ++i;
  }
  return text.substr(i).starts_with("://");
}

bool beginsPrivatePart(std::string_view line, std::size_t at) {
  if (!beginsWord(line, at)) return false;
  const std::string_view rest = line.substr(at);
  return rest.starts_with('/') || rest.starts_with("~/") || beginsLink(rest);
}

}  // namespace

LogLineParts splitForPrivacy(std::string_view line) {
  LogLineParts parts;
  std::size_t position = 0;
  for (std::size_t part = 0; part < kPrivateLogParts && position < line.size(); ++part) {
    std::size_t start = position;
    while (start < line.size() && !beginsPrivatePart(line, start)) ++start;
    parts.shown[part] = std::string(line.substr(position, start - position));
    if (start == line.size()) return parts;
    std::size_t end =
        part + 1 == kPrivateLogParts ? std::string_view::npos : line.find(": ", start);
    if (end == std::string_view::npos) end = line.size();
    parts.withheld[part] = std::string(line.substr(start, end - start));
    position = end;
  }
  parts.shown[kPrivateLogParts] = std::string(line.substr(position));
  return parts;
}

}  // namespace quorvel
