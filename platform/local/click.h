// A click on one of the local centre's notifications, as the operating system hands a click to
// an application: the response waits in the centre's state, and the agent is started to take it.
#ifndef QUORVEL_PLATFORM_LOCAL_CLICK_H_
#define QUORVEL_PLATFORM_LOCAL_CLICK_H_

#include <sys/types.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "platform/local/center_state.h"
#include "platform/notification_center.h"

namespace quorvel {

// One locked access of the centre's state (CenterStore::update, or a wrapper of it).
using CenterUpdate = std::function<Status(const std::function<bool(CenterState&)>& change)>;

struct ClickOutcome {
  // Whether the clicked notification was found and its response recorded.
  bool recorded = false;
  // The agent started to take the response, or why it was not.
  ErrorOr<pid_t> agent = Error{"quorvel.click", 0, "no response was recorded"};
};

// In one access through `update`: `clicked` picks the notification clicked (none: nothing is
// recorded, and the state is saved only when the access changed it otherwise), and a response
// with `actionIdentifier` for it is queued. Once that is saved, starts `agentPath` without
// arguments: never through a shell, in a session of its own, its standard streams on /dev/null,
// with the variables of `environment` (name, value) set over what it inherits. The caller reaps the
// agent (or ends first). An error when the state could not be saved.
ErrorOr<ClickOutcome> recordClickAndStartAgent(
    const CenterUpdate& update,
    const std::function<const StoredNotification*(const CenterState&)>& clicked,
    const std::string& agentPath, const std::string& actionIdentifier = kDefaultActionIdentifier,
    const std::vector<std::pair<std::string, std::string>>& environment = {});

}  // namespace quorvel

#endif  // QUORVEL_PLATFORM_LOCAL_CLICK_H_
