#include "platform/mac/workspace_mac.h"

#import <AppKit/AppKit.h>
#import <Foundation/Foundation.h>

#include "platform/mac/foundation_conversions.h"

@implementation QuorvelWorkspaceForwarder {
  NSWorkspace* _workspace;
}

- (instancetype)initWithWorkspace:(NSWorkspace*)workspace {
  self = [super init];
  if (self != nil) _workspace = workspace;
  return self;
}

- (BOOL)openURL:(NSURL*)url {
  return [_workspace openURL:url];
}

@end

namespace quorvel {

bool MacWorkspace::openURL(const std::string& url) {
  NSString* text = toNSString(url);
  if (text == nil) return false;
  NSURL* location = [NSURL URLWithString:text];
  if (location == nil) return false;
  if ([NSThread isMainThread]) return [workspace_ openURL:location];
  id<QuorvelSystemWorkspace> workspace = workspace_;
  Logger& logger = logger_;
  mainQueue_.post([workspace, location, &logger, url] {
    if (![workspace openURL:location]) {
      logger.log(LogLevel::kError, "the workspace could not open " + url);
    }
  });
  return true;
}

}  // namespace quorvel
