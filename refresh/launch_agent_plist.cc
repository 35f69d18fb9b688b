#include "refresh/launch_agent_plist.h"

#include <utf8proc.h>

namespace quorvel {

namespace {

// Whether `text` is valid UTF-8 made only of characters that an XML 1.0 document can carry.
bool isXmlText(std::string_view text) {
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  auto remaining = static_cast<utf8proc_ssize_t>(text.size());
  while (remaining > 0) {
    utf8proc_int32_t codePoint = 0;
    const utf8proc_ssize_t length = utf8proc_iterate(bytes, remaining, &codePoint);
    if (length <= 0) return false;
    const bool allowedControl = codePoint == '\t' || codePoint == '\n' || codePoint == '\r';
    if ((codePoint < 0x20 && !allowedControl) || codePoint == 0xFFFE || codePoint == 0xFFFF) {
      return false;
    }
    bytes += length;
    remaining -= length;
  }
  return true;
}

// The serialiser escapes exactly these three characters in text and leaves the rest as it is.
void appendEscaped(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
}

}  // namespace

// Written by hand rather than with libplist: libplist writes dictionary entries in insertion
// order rather than sorted, copies control characters into the document unchecked, and does not
// promise its layout across versions, while the unchanged check compares the job file with
// exactly the bytes of the system's serialiser (pinned by golden files in the tests).
std::optional<std::string> launchAgentPropertyList(std::string_view launcherPath) {
  if (!isXmlText(launcherPath)) return std::nullopt;

  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n"
      "<dict>\n"
      "\t<key>Label</key>\n"
      "\t<string>";
  out += kRefreshJobLabel;
  out +=
      "</string>\n"
      "\t<key>LowPriorityIO</key>\n"
      "\t<true/>\n"
      "\t<key>ProcessType</key>\n"
      "\t<string>Background</string>\n"
      "\t<key>ProgramArguments</key>\n"
      "\t<array>\n"
      "\t\t<string>";
  appendEscaped(out, launcherPath);
  out += "</string>\n\t\t<string>";
  out += kRefreshArgument;
  out +=
      "</string>\n"
      "\t</array>\n"
      "\t<key>StartInterval</key>\n"
      "\t<integer>";
  out += std::to_string(kRefreshIntervalSeconds);
  out +=
      "</integer>\n"
      "</dict>\n"
      "</plist>\n";
  return out;
}

}  // namespace quorvel
