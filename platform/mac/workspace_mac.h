// The desktop's URL opener on macOS: NSWorkspace.
#ifndef QUORVEL_PLATFORM_MAC_WORKSPACE_MAC_H_
#define QUORVEL_PLATFORM_MAC_WORKSPACE_MAC_H_

#include <string>

#include "platform/host_services.h"

namespace quorvel {

// Hands the URL to the shared workspace's openURL:, which Launch Services passes to the
// application registered for the scheme. Safe from any thread (as openURL: is).
class MacWorkspace final : public Workspace {
 public:
  // False when the text is no URL (NSURL's URLWithString: gives none) or openURL: says it could
  // not be opened.
  bool openURL(const std::string& url) override;
};

}  // namespace quorvel

#endif  // QUORVEL_PLATFORM_MAC_WORKSPACE_MAC_H_
