// Application bundles read from their Info.plist with libplist, where Foundation does not read
// them: laid out as on macOS, folder/Contents/Info.plist and the main executable in
// folder/Contents/MacOS. The macOS bundle reads them with NSBundle (platform/mac) and never links
// this; the launchd form is tested and fuzzed with it everywhere.
#ifndef QUORVEL_PLATFORM_LAUNCHD_PLIST_BUNDLES_H_
#define QUORVEL_PLATFORM_LAUNCHD_PLIST_BUNDLES_H_

#include <optional>
#include <string>
#include <string_view>

#include "platform/host_services.h"
#include "platform/launchd/bundles.h"

namespace quorvel {

// Largest Info.plist read; the ones of real applications are a few kilobytes.
inline constexpr std::uintmax_t kMaxInfoPlistBytes = std::uintmax_t{4} << 20;

// Reads the bytes of the Info.plist of the bundle at `directory` (XML or binary property list) as
// PlistBundles::open describes. None when they do not parse as a dictionary, which includes empty
// bytes. Pure: no files, safe from any thread.
std::optional<BundleInfo> parseBundleInfo(std::string_view infoPlist, const std::string& directory);

// Reads bundles through `files`, which must outlive this object. Safe for concurrent access when
// `files` is.
class PlistBundles final : public Bundles {
 public:
  explicit PlistBundles(FileSystem& files) : files_(files) {}

  // A folder is a bundle when "Contents/Info.plist" in it reads and parses (XML or binary
  // property list) as a dictionary. The identifier is its CFBundleIdentifier string; the
  // executable is folder + "/Contents/MacOS/" + its CFBundleExecutable string. An executable name
  // that is empty, "." or "..", or holds "/" or a NUL byte, names no executable: a bundle cannot
  // point its executable outside Contents/MacOS. Values of other types count as absent.
  std::optional<BundleInfo> open(const std::string& directory) override;

 private:
  FileSystem& files_;
};

}  // namespace quorvel

#endif  // QUORVEL_PLATFORM_LAUNCHD_PLIST_BUNDLES_H_
