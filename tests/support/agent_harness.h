// One agent with fakes around it, for unit tests of the agent's operations.
#ifndef QUORVEL_TESTS_SUPPORT_AGENT_HARNESS_H_
#define QUORVEL_TESTS_SUPPORT_AGENT_HARNESS_H_

#include <memory>
#include <string>
#include <vector>

#include "app/notification_agent.h"
#include "platform/launchd/launchd_refresh.h"
#include "platform/launchd/plist_bundles.h"
#include "platform/posix/file_system_posix.h"
#include "tests/support/fakes.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/temp_dir.h"

namespace quorvel::testing {

// Owns a temporary folder, the fakes and an agent. Files are real (in the temporary folder), so
// the result file and the input file are what the agent really wrote and read; the main queue,
// the clock, the centre, the settings, child processes and the workspace are fakes, and the job
// is the launchd form.
class AgentHarness {
 public:
  // Wall clock start of the fake clock, in seconds since the epoch.
  explicit AgentHarness(double wallClockStart = 1'700'000'000.0) : queue(wallClockStart) {}

  // Creates the agent with `arguments` (element 0 is the program path) and runs launch
  // completion. The launchctl program is a path that does not exist.
  NotificationAgent& launch(std::vector<std::string> arguments) {
    agent = std::make_unique<NotificationAgent>(center, services(), refresh, std::move(arguments));
    agent->applicationDidFinishLaunching();
    return *agent;
  }
  HostServices services() {
    return HostServices{queue, queue.clock(), settings, files, workspace, runLock, logger};
  }
  // launch() with the operation word, dir/input.json and dir/result.
  NotificationAgent& launchOperation(const std::string& operation) {
    return launch({"/agent", operation, inputPath(), outputPath()});
  }

  std::string inputPath() const { return dir.file("input.json"); }
  std::string outputPath() const { return dir.file("result"); }
  // The result file's content, or "<none>" when none was written.
  std::string result() {
    auto content = files.readFile(outputPath(), 1 << 20);
    return content ? content.value() : "<none>";
  }

  TempDir dir;
  FakeMainQueue queue;
  FakeNotificationCenter center;
  InMemorySettingsStore settings;
  PosixFileSystem realFiles;
  // The real files, with faults on request.
  FaultyFileSystem files{realFiles};
  PlistBundles bundles{files};
  RecordingProcessRunner processes;
  RecordingWorkspace workspace;
  FakeRunLock runLock;
  RecordingLogger logger;
  // The launchd job, with a launchctl program that does not exist.
  LaunchdRefresh refresh{LaunchdRefreshServices{settings, files, bundles, processes, 501, logger,
                                                dir.file("LaunchAgents"),
                                                dir.file("no-launchctl")}};
  std::unique_ptr<NotificationAgent> agent;
};

}  // namespace quorvel::testing

#endif  // QUORVEL_TESTS_SUPPORT_AGENT_HARNESS_H_
