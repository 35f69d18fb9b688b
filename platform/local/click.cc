#include "platform/local/click.h"

#include "platform/local/center_store.h"
#include "platform/notification_center.h"
#include "platform/posix/spawn.h"

namespace quorvel {

ErrorOr<ClickOutcome> recordClickAndStartAgent(
    const CenterUpdate& update,
    const std::function<const StoredNotification*(const CenterState&)>& clicked,
    const std::string& agentPath, const std::string& actionIdentifier,
    const std::vector<std::pair<std::string, std::string>>& environment) {
  ClickOutcome outcome;
  Status saved = update([&](CenterState& state) {
    const StoredNotification* entry = clicked(state);
    if (entry == nullptr) return false;
    state.responses.push_back(StoredResponse{randomHexToken(), actionIdentifier, *entry});
    outcome.recorded = true;
    return true;
  });
  if (!saved) return saved.error();
  if (outcome.recorded) {
    outcome.agent = spawnProcess(
        agentPath, {},
        SpawnOptions{.newSession = true, .nullStreams = true, .environment = environment});
  }
  return outcome;
}

}  // namespace quorvel
