#include "platform/mac/workspace_mac.h"

#import <AppKit/AppKit.h>
#import <Foundation/Foundation.h>

#include "platform/mac/foundation_conversions.h"

namespace quorvel {

bool MacWorkspace::openURL(const std::string& url) {
  NSString* text = toNSString(url);
  if (text == nil) return false;
  NSURL* location = [NSURL URLWithString:text];
  if (location == nil) return false;
  return [[NSWorkspace sharedWorkspace] openURL:location];
}

}  // namespace quorvel
