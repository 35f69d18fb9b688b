// The JSON form of the local notification centre's state file. Pure functions: no files.
#ifndef QUORVEL_PLATFORM_LOCAL_CENTER_STATE_JSON_H_
#define QUORVEL_PLATFORM_LOCAL_CENTER_STATE_JSON_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/local/center_state.h"

namespace quorvel {

// Reads the state file's text. Members that are absent take their defaults and unknown members
// are ignored; a member of the wrong type or a text that is not JSON is an error in
// kCenterStateErrorDomain (code kCenterStateCorruptCode) that names the member, such as
// `"pending"[2]."fireAt" is not an integer`. User-info values other than strings, numbers and
// booleans read as null. A response that holds a "claim" member was handed out by an earlier
// version of the centre, which removed responses only after the application had handled them;
// it is left out, so that it is never handed out a second time.
ErrorOr<CenterState> parseCenterState(std::string_view json);

// The state file's text: a JSON object, one request or response per line, ending in a newline.
// Numbers that are not finite are written as null. REQUIRES: every string is valid UTF-8 (other
// bytes would be written as U+FFFD).
std::string serializeCenterState(const CenterState& state);

// At most what a list of the state file's text takes for one entry besides the entry's own text.
inline constexpr std::size_t kListEntrySeparatorBytes = 10;
// The most that adding one pending or delivered notification grows the state file's text by:
// its own text and kListEntrySeparatorBytes.
std::size_t serializedEntryBytes(const StoredNotification& entry);

// The state as the companion command shows it: the state file's text with, first, the member
// "authorization", the status as its word (authorizationName) or null when it has none.
std::string describeCenterState(const CenterState& state);

}  // namespace quorvel

#endif  // QUORVEL_PLATFORM_LOCAL_CENTER_STATE_JSON_H_
