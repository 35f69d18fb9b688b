// Process entry of the agent on macOS, its composition root: registers the bundle with Launch
// Services, chooses the host services (NSUserDefaults, NSFileManager and POSIX files, NSBundle,
// NSTask, NSWorkspace, the main dispatch queue, the unified log), the notification centre
// (UNUserNotificationCenter) and the background refresh job as a launchd job (with Login Items'
// and launchd's switches), and runs the
// application as an accessory with a delegate that hands launch completion to the agent. What
// every platform does with them is runAgentProcess's.
#import <AppKit/AppKit.h>
#import <Foundation/Foundation.h>
#import <UserNotifications/UserNotifications.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/agent_process.h"
#include "platform/launchd/launchd_refresh.h"
#include "platform/launchd/library_folders.h"
#include "platform/mac/application_shell_mac.h"
#include "platform/mac/bundles_mac.h"
#include "platform/mac/diagnosis_mac.h"
#include "platform/mac/file_system_mac.h"
#include "platform/mac/job_switch_mac.h"
#include "platform/mac/logger_mac.h"
#include "platform/mac/main_queue_mac.h"
#include "platform/mac/notification_center_mac.h"
#include "platform/mac/process_runner_mac.h"
#include "platform/mac/settings_store_mac.h"
#include "platform/mac/workspace_mac.h"
#include "platform/posix/clock_posix.h"
#include "platform/posix/process_backstop.h"

// The application's delegate: hands the response the application was launched with to the
// notification centre and launch completion to the agent, and lets the application end at once
// when the agent terminates it.
@interface QuorvelApplicationDelegate : NSObject <NSApplicationDelegate>
- (instancetype)initWithCenter:(quorvel::MacNotificationCenter*)center
                      launched:(std::function<void()>)launched;
- (void)applicationDidFinishLaunching:(NSNotification*)notification;
- (NSApplicationTerminateReply)applicationShouldTerminate:(NSApplication*)sender;
@end

@implementation QuorvelApplicationDelegate {
  quorvel::MacNotificationCenter* _center;
  std::function<void()> _launched;
}

- (instancetype)initWithCenter:(quorvel::MacNotificationCenter*)center
                      launched:(std::function<void()>)launched {
  self = [super init];
  if (self != nil) {
    _center = center;
    _launched = std::move(launched);
  }
  return self;
}

- (void)applicationDidFinishLaunching:(NSNotification*)notification {
  // A click that started the application: the centre may hand it over here as well as to its
  // delegate; the centre takes it once.
  id response = [notification.userInfo objectForKey:NSApplicationLaunchUserNotificationKey];
  if ([response isKindOfClass:[UNNotificationResponse class]])
    _center->takeLaunchResponse(response);
  _launched();
}

- (NSApplicationTerminateReply)applicationShouldTerminate:(NSApplication*)sender {
  return NSTerminateNow;
}

@end

namespace quorvel {
namespace {

// A run's watchdog reports through the main queue, whose end then flushes the log and waits for
// the centre's removals: all of that comes before the run's backstop.
static_assert(kLogFlushSeconds + kRemovalFlushSeconds + kEndBackstopGraceSeconds <=
                  kBackstopGraceSeconds,
              "the backstop after a run's limit must leave room for the end's own work");

// The application holds its delegate weakly; this keeps it for the life of the process.
QuorvelApplicationDelegate* applicationDelegate = nil;

class MacAgentPlatform final : public AgentPlatform {
 public:
  // Every object is made once and never destroyed (see AgentServices).
  AgentServices build() override {
    registerMainBundle();
    (void)[NSApplication sharedApplication];
    // QUORVEL_AGENT_BUNDLE_IDENTIFIER is the bundle's identifier, from the build.
    auto& logger = *new MacLogger(QUORVEL_AGENT_BUNDLE_IDENTIFIER, "agent",
                                  PosixLogger::optionsFromEnvironment(std::getenv("QUORVEL_LOG")));
    auto& files = *new MacFileSystem;
    auto& clock = *new PosixClock;
    auto& backstop = *new ProcessBackstop([] { _exit(0); });
    // The centre's delegate from here on, before the application runs: a click that starts the
    // agent is handed to it, and held until the agent is ready.
    center_ = new MacNotificationCenter(
        [[QuorvelCenterForwarder alloc]
            initWithCenter:[UNUserNotificationCenter currentNotificationCenter]],
        logger);
    MacNotificationCenter* center = center_;
    // Removals the run asked for reach the system before the process ends.
    auto& mainQueue = *new MacMainQueue([center] { center->awaitRemovals(kRemovalFlushSeconds); },
                                        kRemovalFlushSeconds);
    auto& settings = *new MacSettingsStore;
    auto& bundles = *new MacBundles;
    auto& processes = *new MacProcessRunner;
    auto& workspace = *new MacWorkspace(
        mainQueue, logger,
        [[QuorvelWorkspaceForwarder alloc] initWithWorkspace:[NSWorkspace sharedWorkspace]]);
    const LibraryFolders folders =
        libraryFolders(files.homeDirectory(), QUORVEL_AGENT_BUNDLE_IDENTIFIER, files);
    const auto userId = static_cast<std::uint32_t>(getuid());
    auto& jobSwitch = *new MacJobSwitch(processes, userId, kLaunchctlPath);
    auto& refresh = *new LaunchdRefresh(LaunchdRefreshServices{settings, files, bundles, processes,
                                                               userId, logger, folders.launchAgents,
                                                               kLaunchctlPath, &jobSwitch});
    return AgentServices{mainQueue, backstop, clock,   settings, files,
                         workspace, logger,   *center, refresh,  folders.runLock};
  }

  // Only readers: no registration with Launch Services, no application object and no delegate of
  // the notification centre; the settings are read, the job only inspected (and whether it is
  // switched off asked). The platform keeps them until the process ends.
  DiagnosisServices buildDiagnosis() override {
    const LibraryFolders folders = libraryFolders(diagnosisFiles_.homeDirectory(),
                                                  QUORVEL_AGENT_BUNDLE_IDENTIFIER, diagnosisFiles_);
    diagnosisRefresh_ = std::make_unique<LaunchdRefresh>(LaunchdRefreshServices{
        diagnosisSettings_, diagnosisFiles_, diagnosisBundles_, diagnosisProcesses_, userId_,
        diagnosisLogger_, folders.launchAgents, kLaunchctlPath, &diagnosisJobSwitch_});
    return DiagnosisServices{diagnosisProbe_, *diagnosisRefresh_, diagnosisSettings_};
  }

  void run(std::function<void()> launched) override {
    NSApplication* application = [NSApplication sharedApplication];
    applicationDelegate = [[QuorvelApplicationDelegate alloc] initWithCenter:center_
                                                                    launched:std::move(launched)];
    application.delegate = applicationDelegate;
    setAccessoryActivationPolicy();
    [application run];
  }

 private:
  MacNotificationCenter* center_ = nullptr;  // made by build(), never destroyed
  // What buildDiagnosis() makes.
  SilentLogger diagnosisLogger_;
  MacFileSystem diagnosisFiles_;
  MacSettingsStore diagnosisSettings_;
  MacBundles diagnosisBundles_;
  MacProcessRunner diagnosisProcesses_;
  std::uint32_t userId_ = static_cast<std::uint32_t>(getuid());
  MacJobSwitch diagnosisJobSwitch_{diagnosisProcesses_, userId_, kLaunchctlPath};
  MacDiagnosisProbe diagnosisProbe_;
  std::unique_ptr<LaunchdRefresh> diagnosisRefresh_;
};

}  // namespace
}  // namespace quorvel

int main(int argc, char** argv) {
  quorvel::MacAgentPlatform platform;
  return quorvel::runAgentProcess(std::vector<std::string>(argv, argv + argc), platform);
}
