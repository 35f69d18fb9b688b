// Application bundles, as the launchd form of the background refresh job reads the host's.
#ifndef QUORVEL_PLATFORM_LAUNCHD_BUNDLES_H_
#define QUORVEL_PLATFORM_LAUNCHD_BUNDLES_H_

#include <optional>
#include <string>

namespace quorvel {

struct BundleInfo {
  std::optional<std::string> identifier;
  // Absolute path of the bundle's main executable, when the bundle names one.
  std::optional<std::string> executablePath;
};

class Bundles {
 public:
  virtual ~Bundles() = default;
  // None when no bundle opens at the folder.
  virtual std::optional<BundleInfo> open(const std::string& directory) = 0;
};

}  // namespace quorvel

#endif  // QUORVEL_PLATFORM_LAUNCHD_BUNDLES_H_
