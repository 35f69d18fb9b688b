// The desktop's URL opener on macOS: NSWorkspace. Objective-C++: included by the .mm files of
// platform/mac and of its tests, never by C++ code.
#ifndef QUORVEL_PLATFORM_MAC_WORKSPACE_MAC_H_
#define QUORVEL_PLATFORM_MAC_WORKSPACE_MAC_H_

#ifndef __OBJC__
#error "workspace_mac.h is Objective-C++: include it from .mm files"
#endif

#import <AppKit/AppKit.h>
#import <Foundation/Foundation.h>

#include <string>

#include "platform/host_services.h"

NS_ASSUME_NONNULL_BEGIN

// The one call the layer makes on the system's workspace: QuorvelWorkspaceForwarder hands it to
// NSWorkspace, the layer's tests to a fake.
@protocol QuorvelSystemWorkspace <NSObject>
- (BOOL)openURL:(NSURL*)url;
@end

// Forwards the protocol's call to an NSWorkspace, so that a protocol that drifts from Apple's
// declaration of openURL: does not compile (as QuorvelCenterForwarder does for the centre).
@interface QuorvelWorkspaceForwarder : NSObject <QuorvelSystemWorkspace>
- (instancetype)initWithWorkspace:(NSWorkspace*)workspace NS_DESIGNATED_INITIALIZER;
- (instancetype)init NS_UNAVAILABLE;
@end

namespace quorvel {

// Hands the URL to the workspace's openURL:, which Launch Services passes to the application
// registered for the scheme, always on the main thread. Apple documents NSWorkspace as safe from
// any thread; the main queue is for the run's end: the end comes through the main queue too (a
// second after a click), so a link opened there is handed over before the process ends, never cut
// off by the end on another thread, and the notification centre hands a click over on a thread of
// its own.
class MacWorkspace final : public Workspace {
 public:
  // `workspace` is the system's ([NSWorkspace sharedWorkspace]) or a test's. `mainQueue` runs
  // the calls made elsewhere than on the main thread, and `logger` hears of a URL that the
  // workspace could not open then; both must outlive this and the calls handed over.
  MacWorkspace(MainQueue& mainQueue, Logger& logger, id<QuorvelSystemWorkspace> workspace)
      : mainQueue_(mainQueue), logger_(logger), workspace_(workspace) {}

  // False when the text is no URL (NSURL's URLWithString: gives none). On the main thread,
  // openURL:'s answer; elsewhere the call is handed to the main queue and the answer is true
  // (a main thread that is held up opens it only once it is free).
  bool openURL(const std::string& url) override;

 private:
  MainQueue& mainQueue_;
  Logger& logger_;
  id<QuorvelSystemWorkspace> workspace_;
};

}  // namespace quorvel

NS_ASSUME_NONNULL_END

#endif  // QUORVEL_PLATFORM_MAC_WORKSPACE_MAC_H_
