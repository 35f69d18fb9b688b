// Application bundles on macOS: NSBundle.
#ifndef QUORVEL_PLATFORM_MAC_BUNDLES_MAC_H_
#define QUORVEL_PLATFORM_MAC_BUNDLES_MAC_H_

#include <optional>
#include <string>

#include "platform/launchd/bundles.h"

namespace quorvel {

// A bundle opens where NSBundle's initWithURL: gives one; its identifier is bundleIdentifier and
// its executable executableURL's path, each when present and UTF-8. NSBundle keeps the bundles it
// has opened for the life of the process. Safe from any thread.
class MacBundles final : public Bundles {
 public:
  std::optional<BundleInfo> open(const std::string& directory) override;
};

}  // namespace quorvel

#endif  // QUORVEL_PLATFORM_MAC_BUNDLES_MAC_H_
