// The properties that every reader of outside input keeps, whatever the bytes: the fuzz targets
// check them on generated inputs and tests/fuzz_regressions_test.cc on the kept ones. Each check
// returns a description of the first broken property, or nothing when all hold. Crashes, reads out
// of bounds, leaks and undefined behaviour are left to the sanitizers of the build.
#ifndef QUORVEL_FUZZ_INPUT_PROPERTIES_H_
#define QUORVEL_FUZZ_INPUT_PROPERTIES_H_

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "model/reminder.h"
#include "platform/launchd/plist_bundles.h"
#include "platform/local/center_state.h"
#include "platform/local/center_state_json.h"
#include "platform/posix/settings_store_posix.h"

namespace quorvel::fuzz {

// A description meant for one line of a result file: not empty, no line break.
inline std::optional<std::string> checkOneLineDescription(const Error& error,
                                                          std::string_view domain) {
  if (error.domain != domain) return "error of domain \"" + error.domain + "\"";
  if (error.description.empty()) return std::string("empty error description");
  if (error.description.find_first_of("\r\n") != std::string::npos) {
    return "error description with a line break: " + error.description;
  }
  return std::nullopt;
}

// The reminder decoder either decodes or fails with a one-line description, which places a fault
// in invalid JSON; both of its entry points agree; what it decodes encodes to text that decodes to
// equal records and encodes again to the same bytes.
inline std::optional<std::string> checkReminderInput(std::string_view bytes) {
  ErrorOr<std::vector<Reminder>> decoded = decodeReminders(bytes);
  ErrorOr<std::vector<Reminder>> moved = decodeReminders(std::string(bytes));
  if (decoded.ok() != moved.ok()) return std::string("the two decoder entry points disagree");
  if (!decoded) {
    if (moved.error() != decoded.error()) return "the entry points fail differently";
    // Invalid JSON is described with the place of its first fault; only an empty document has none
    // (and one too large for the parser, which no fuzz input is).
    const std::string& description = decoded.error().description;
    if (decoded.error().code == kReminderInvalidJson &&
        description.find(" at line ") == std::string::npos &&
        description != "invalid JSON: the document is empty") {
      return "invalid JSON without its place: " + description;
    }
    return checkOneLineDescription(decoded.error(), kReminderDecodingErrorDomain);
  }
  if (moved.value() != decoded.value()) return std::string("the entry points decode differently");
  for (const Reminder& reminder : decoded.value()) (void)reminder.link();

  const std::string encoded = encodeReminders(decoded.value());
  ErrorOr<std::vector<Reminder>> again = decodeReminders(encoded);
  if (!again) return "the encoded records do not decode: " + again.error().description;
  if (again.value() != decoded.value()) return "a round trip changes the records: " + encoded;
  if (encodeReminders(again.value()) != encoded) return "encoding is not stable: " + encoded;
  return std::nullopt;
}

// The state with every NaN trigger interval (written as null) replaced by infinity, which the file
// cannot hold, so that states compare equal when they say the same.
inline CenterState comparable(CenterState state) {
  auto replaceNaN = [](StoredNotification& stored) {
    double& interval = stored.request.trigger.timeInterval;
    if (std::isnan(interval)) interval = std::numeric_limits<double>::infinity();
  };
  for (auto& stored : state.pending) replaceNaN(stored);
  for (auto& stored : state.delivered) replaceNaN(stored);
  for (auto& response : state.responses) replaceNaN(response.notification);
  return state;
}

// The centre's state file either parses or fails with a one-line description; a parsed state
// serialises to text that parses to the same state and serialises again to the same bytes.
inline std::optional<std::string> checkCenterStateInput(std::string_view bytes) {
  ErrorOr<CenterState> parsed = parseCenterState(bytes);
  if (!parsed) {
    if (parsed.error().code != kCenterStateCorruptCode) return std::string("unexpected error code");
    return checkOneLineDescription(parsed.error(), kCenterStateErrorDomain);
  }
  const std::string text = serializeCenterState(parsed.value());
  ErrorOr<CenterState> again = parseCenterState(text);
  if (!again) return "the serialised state does not parse: " + again.error().description;
  if (!(comparable(again.value()) == comparable(parsed.value())))
    return "a round trip changes the state: " + text;
  if (serializeCenterState(again.value()) != text) return "serialising is not stable: " + text;
  return std::nullopt;
}

// Reads the agent's two keys from a settings file. No property beyond those of the sanitizers:
// nothing is ever reported.
inline std::optional<std::string> checkSettingsFileInput(std::string_view bytes) {
  (void)parseSettingsFile(bytes, {"launcher", "plan"});
  return std::nullopt;
}

// Whatever an Info.plist says, the executable that a bundle names lies directly inside its
// Contents/MacOS folder.
inline std::optional<std::string> checkBundleInfoInput(std::string_view bytes) {
  const std::string directory = "/Applications/Quorvel.app";
  const std::string folder = directory + "/Contents/MacOS/";
  std::optional<BundleInfo> info = parseBundleInfo(bytes, directory);
  if (!info || !info->executablePath) return std::nullopt;
  const std::string& path = *info->executablePath;
  if (path.compare(0, folder.size(), folder) != 0) return "executable outside the bundle: " + path;
  const std::string_view name = std::string_view(path).substr(folder.size());
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) {
    return "executable outside Contents/MacOS: " + path;
  }
  return std::nullopt;
}

}  // namespace quorvel::fuzz

#endif  // QUORVEL_FUZZ_INPUT_PROPERTIES_H_
