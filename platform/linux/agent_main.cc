// Process entry of the agent on Linux, its composition root: chooses the POSIX host services,
// the local notification centre (which tells the desktop presenter of its changes over the
// session bus) and the background refresh job as systemd user units, and runs the main queue on
// the main thread. What every platform does with them is runAgentProcess's.
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/agent_process.h"
#include "platform/linux/bus_presenter_wakeup.h"
#include "platform/linux/linux_diagnosis.h"
#include "platform/linux/systemd_refresh.h"
#include "platform/linux/user_folders.h"
#include "platform/local/local_notification_center.h"
#include "platform/posix/clock_posix.h"
#include "platform/posix/file_system_posix.h"
#include "platform/posix/logger_posix.h"
#include "platform/posix/main_queue_posix.h"
#include "platform/posix/process_backstop.h"
#include "platform/posix/process_runner_posix.h"
#include "platform/posix/settings_store_posix.h"
#include "platform/posix/workspace_posix.h"

namespace quorvel {
namespace {

class LinuxAgentPlatform final : public AgentPlatform {
 public:
  // Every object is made once and never destroyed (see AgentServices).
  AgentServices build() override {
    // Where there is no system log (a container, a minimal system) the run's lines go to
    // standard error, so that a host can still see what a run did and why.
    PosixLogger::Options logOptions =
        PosixLogger::optionsFromEnvironment(std::getenv("QUORVEL_LOG"));
    logOptions.standardErrorWithoutLog = true;
    auto& logger = *new PosixLogger("quorvel-notifications", logOptions);
    auto& files = *new PosixFileSystem;
    auto& clock = *new PosixClock;
    // Watches from the first wait outside the main queue (a lock held elsewhere, a child): a run
    // that has none starts no thread for it.
    auto& backstop = *new ProcessBackstop([] { _exit(0); }, ProcessBackstop::Start::kWhenBlocking);
    setProcessBackstop(&backstop);
    mainQueue_ = new PosixMainQueue;
    const LinuxUserFolders folders =
        linuxUserFolders(UserEnvironment::fromProcess(), files.homeDirectory(), files);
    auto& settings = *new PosixSettingsStore(folders.settings, files, clock, &logger);
    auto& processes = *new PosixProcessRunner;
    auto& workspace = *new PosixWorkspace(&logger);
    auto& presenter = *new BusPresenterWakeup(SessionBusEnvironment::fromProcess(), files, logger);
    auto& center = *new LocalNotificationCenter(folders.state, files, clock, &logger, &presenter);
    // The background refresh job: systemd user units, for a launcher named by the host's desktop
    // entry.
    auto& refresh = *new SystemdRefresh(SystemdRefreshServices{
        settings, files, processes, logger, folders.units, folders.applications, folders.programs});
    return AgentServices{*mainQueue_, backstop, clock,  settings, files,
                         workspace,   logger,   center, refresh,  folders.runLock};
  }

  // Only readers: the settings file and the centre's state file are read as they are, and the
  // refresh job is only inspected. The platform keeps them until the process ends.
  DiagnosisServices buildDiagnosis() override {
    const LinuxUserFolders folders = linuxUserFolders(
        UserEnvironment::fromProcess(), diagnosisFiles_.homeDirectory(), diagnosisFiles_);
    diagnosisSettings_ =
        std::make_unique<PosixSettingsStore>(folders.settings, diagnosisFiles_, diagnosisClock_);
    diagnosisRefresh_ = std::make_unique<SystemdRefresh>(SystemdRefreshServices{
        *diagnosisSettings_, diagnosisFiles_, diagnosisProcesses_, diagnosisLogger_, folders.units,
        folders.applications, folders.programs});
    diagnosisProbe_ = std::make_unique<LinuxDiagnosisProbe>(
        SessionBusEnvironment::fromProcess(), folders.state, diagnosisFiles_, diagnosisClock_);
    return DiagnosisServices{*diagnosisProbe_, *diagnosisRefresh_, *diagnosisSettings_};
  }

  void run(std::function<void()> launched) override {
    mainQueue_->post(std::move(launched));
    mainQueue_->run();
  }

 private:
  PosixMainQueue* mainQueue_ = nullptr;
  // What buildDiagnosis() makes.
  SilentLogger diagnosisLogger_;
  PosixFileSystem diagnosisFiles_;
  PosixClock diagnosisClock_;
  PosixProcessRunner diagnosisProcesses_;
  std::unique_ptr<PosixSettingsStore> diagnosisSettings_;
  std::unique_ptr<SystemdRefresh> diagnosisRefresh_;
  std::unique_ptr<LinuxDiagnosisProbe> diagnosisProbe_;
};

}  // namespace
}  // namespace quorvel

int main(int argc, char** argv) {
  quorvel::LinuxAgentPlatform platform;
  return quorvel::runAgentProcess(std::vector<std::string>(argv, argv + argc), platform);
}
