#include "platform/launchd/launch_agent_plist.h"

#include "base/xml_text.h"

namespace quorvel {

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
  // The serialiser escapes exactly &, < and > in text and leaves the rest as it is.
  appendXmlEscaped(out, launcherPath);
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
