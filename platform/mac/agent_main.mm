// Process entry of the agent on macOS, its composition root: registers the bundle with Launch
// Services, builds the host services (NSUserDefaults, NSFileManager and POSIX files, NSBundle,
// NSTask, NSWorkspace, the main dispatch queue, the unified log) and the notification centre
// (UNUserNotificationCenter), makes the agent the application's delegate, sets the accessory
// activation policy and runs the application until the agent ends the process.
#import <AppKit/AppKit.h>
#import <Foundation/Foundation.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/notification_agent.h"
#include "platform/launchd/launchd_refresh.h"
#include "platform/mac/application_shell_mac.h"
#include "platform/mac/bundles_mac.h"
#include "platform/mac/file_system_mac.h"
#include "platform/mac/logger_mac.h"
#include "platform/mac/main_queue_mac.h"
#include "platform/mac/notification_center_mac.h"
#include "platform/mac/process_runner_mac.h"
#include "platform/mac/settings_store_mac.h"
#include "platform/mac/workspace_mac.h"
#include "platform/posix/clock_posix.h"
#include "platform/posix/process_backstop.h"
#include "platform/posix/run_lock_posix.h"

// The application's delegate: hands launch completion to the agent, and lets the application end
// at once when the agent terminates it.
@interface QuorvelApplicationDelegate : NSObject <NSApplicationDelegate>
- (instancetype)initWithAgent:(quorvel::NotificationAgent*)agent;
- (void)applicationDidFinishLaunching:(NSNotification*)notification;
- (NSApplicationTerminateReply)applicationShouldTerminate:(NSApplication*)sender;
@end

@implementation QuorvelApplicationDelegate {
  quorvel::NotificationAgent* _agent;
}

- (instancetype)initWithAgent:(quorvel::NotificationAgent*)agent {
  self = [super init];
  if (self != nil) _agent = agent;
  return self;
}

- (void)applicationDidFinishLaunching:(NSNotification*)notification {
  _agent->applicationDidFinishLaunching();
}

- (NSApplicationTerminateReply)applicationShouldTerminate:(NSApplication*)sender {
  return NSTerminateNow;
}

@end

namespace {

// The application holds its delegate weakly; this keeps it for the life of the process.
QuorvelApplicationDelegate* applicationDelegate = nil;

}  // namespace

int main(int argc, char** argv) {
  using namespace quorvel;

  // Every object is made once and never destroyed: the process ends inside terminate() (through
  // exit, which would destroy static objects while a centre thread may still use them) or in the
  // backstop's _exit.
  auto& shell = *new MacApplicationShell;
  shell.registerMainBundle();
  NSApplication* application = [NSApplication sharedApplication];

  // QUORVEL_AGENT_BUNDLE_IDENTIFIER is the bundle's identifier, from the build.
  auto& logger = *new MacLogger(QUORVEL_AGENT_BUNDLE_IDENTIFIER, "agent",
                                PosixLogger::optionsFromEnvironment(std::getenv("QUORVEL_LOG")));
  auto& files = *new MacFileSystem;
  auto& clock = *new PosixClock;
  auto& backstop = *new ProcessBackstop([] { _exit(0); });
  auto& mainQueue = *new MacMainQueue(&backstop);
  auto& settings = *new MacSettingsStore;
  auto& bundles = *new MacBundles;
  auto& processes = *new MacProcessRunner;
  auto& workspace = *new MacWorkspace;
  auto& center = *new MacNotificationCenter(logger);

  std::vector<std::string> arguments(argv, argv + argc);
  armRunBackstop(backstop, files, NotificationAgent::timeLimitSeconds(arguments),
                 NotificationAgent::outputPath(arguments, files), kResultTimedOut);
  auto& runLock = *new PosixRunLock(files.homeDirectory() + "/Library/Application Support/" +
                                        QUORVEL_AGENT_BUNDLE_IDENTIFIER + "/agent.lock",
                                    files);
  auto& refresh =
      *new LaunchdRefresh(LaunchdRefreshServices{settings, files, bundles, processes, logger});
  auto& agent = *new NotificationAgent(center,
                                       HostServices{mainQueue, clock, settings, files, bundles,
                                                    processes, workspace, runLock, logger},
                                       refresh, std::move(arguments));

  applicationDelegate = [[QuorvelApplicationDelegate alloc] initWithAgent:&agent];
  application.delegate = applicationDelegate;
  shell.setAccessoryActivationPolicy();
  [application run];
  return 0;
}
