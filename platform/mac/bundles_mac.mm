#include "platform/mac/bundles_mac.h"

#import <Foundation/Foundation.h>

#include "platform/mac/foundation_conversions.h"

namespace quorvel {

std::optional<BundleInfo> MacBundles::open(const std::string& directory) {
  NSString* path = toNSString(directory);
  if (path == nil) return std::nullopt;
  NSBundle* bundle = [[NSBundle alloc] initWithURL:[NSURL fileURLWithPath:path isDirectory:YES]];
  if (bundle == nil) return std::nullopt;
  BundleInfo info;
  info.identifier = fromNSString(bundle.bundleIdentifier);
  info.executablePath = fromNSString(bundle.executableURL.path);
  return info;
}

}  // namespace quorvel
