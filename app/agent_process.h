// The agent's process, the same on every platform: what happens between main() and the agent's
// launch completion, and how every run ends. A composition root only chooses the implementations
// (AgentPlatform) and hands them to runAgentProcess.
#ifndef QUORVEL_APP_AGENT_PROCESS_H_
#define QUORVEL_APP_AGENT_PROCESS_H_

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/diagnosis.h"
#include "app/notification_agent.h"
#include "base/error.h"
#include "platform/background_refresh.h"
#include "platform/host_services.h"
#include "platform/notification_center.h"
#include "sync/run_lock.h"

namespace quorvel {

// Time between a run's limit and the backstop's end: a run whose main thread is free has ended
// by then through its own watchdog or idle exit.
inline constexpr double kBackstopGraceSeconds = 2.0;
// How long the end of a run waits for the lines still queued for the log.
inline constexpr double kLogFlushSeconds = 0.5;
// Time between the end of the work that an end the main queue was asked for (terminateAfter)
// does (the log's flush and the platform's last work, RunMainQueue::endWorkSeconds) and the
// backstop's for the same end: a main thread that is free ends the run itself, with the log
// flushed and the platform's last work done (macOS: the centre's removals), before the backstop
// could cut it short; a held one is ended this much later than that.
inline constexpr double kEndBackstopGraceSeconds = 0.5;

// What a platform's composition root chooses for one run of the agent. Every object must live
// until the process ends: the process ends inside MainQueue::terminate() or in the backstop,
// while notification-centre threads may still use them, so none is ever destroyed.
struct AgentServices {
  MainQueue& mainQueue;
  Backstop& backstop;
  Clock& clock;
  SettingsStore& settings;
  FileSystem& files;
  Workspace& workspace;
  Logger& logger;
  NotificationCenter& center;
  BackgroundRefresh& refresh;
  // The run lock's file in the user's folders, or why the folders have none (see FileRunLock).
  ErrorOr<std::string> runLockPath;
};

// A platform's part of the process: building its implementations and running its application.
class AgentPlatform {
 public:
  virtual ~AgentPlatform() = default;
  // Builds what the run uses. Called once, on the main thread, and only for a run (never for
  // "--help" or "--version").
  virtual AgentServices build() = 0;
  // Builds what a diagnosis reads, and nothing that writes, asks or starts anything (no
  // notification centre delegate, no registration with the system). Called once, on the main
  // thread, and only for "--diagnose" (never together with build()).
  virtual DiagnosisServices buildDiagnosis() = 0;
  // Runs the application on the main thread, calling `launched` once on the main thread when
  // launching has finished; returns only if the application's loop ever does.
  virtual void run(std::function<void()> launched) = 0;
};

// The main queue of a run: the platform's queue, with the ends that every run needs. Before
// terminate() ends the process the log is flushed; terminateAfter() also arms the backstop for
// the end's own work (endWorkSeconds) and kEndBackstopGraceSeconds later (with the log flushed as
// its last words), so that the end comes on time while the main thread is held, and does not
// race the main thread's own end while it is free. Safe from any thread, as the platform's queue
// is.
class RunMainQueue final : public MainQueue {
 public:
  // Each must outlive this.
  RunMainQueue(MainQueue& queue, Backstop& backstop, Logger& logger)
      : queue_(queue), backstop_(backstop), logger_(logger) {}

  void post(std::function<void()> task) override { queue_.post(std::move(task)); }
  void postDelayed(double seconds, std::function<void()> task) override {
    queue_.postDelayed(seconds, std::move(task));
  }
  void terminate() override;
  void terminateAfter(double seconds) override;
  // The log's flush (kLogFlushSeconds) and the platform queue's own end work.
  double endWorkSeconds() const override { return kLogFlushSeconds + queue_.endWorkSeconds(); }

 private:
  MainQueue& queue_;
  Backstop& backstop_;
  Logger& logger_;
};

// The watchdog and the idle exit are tasks of the main queue, so they cannot end a run whose main
// thread is held up. This arms `backstop` to end such a run kBackstopGraceSeconds after
// `limitSeconds`: first `result` goes to `output` (when there is one) as the watchdog would have
// written it, then the run's line goes to the log, as every run leaves one
// ("<operation>: ERROR: operation timed out (ended by the backstop …)", or "no operation: …" for
// `operation` none), then the log is flushed.
void armRunBackstop(Backstop& backstop, FileSystem& files, Logger& logger, double limitSeconds,
                    std::optional<std::string> output, std::string result,
                    std::optional<std::string> operation);

// One run of the agent, built from a platform's services: arms the backstop for the run's limit
// (armRunBackstop), and makes the run's main queue (RunMainQueue), its run lock (FileRunLock at
// the services' runLockPath) and the agent.
class AgentProcess {
 public:
  // The objects that `services` names must outlive this.
  AgentProcess(const AgentServices& services, std::vector<std::string> arguments);
  AgentProcess(const AgentProcess&) = delete;
  AgentProcess& operator=(const AgentProcess&) = delete;

  // The agent's launch completion. REQUIRES: main thread, called once.
  void applicationDidFinishLaunching() { agent_.applicationDidFinishLaunching(); }

 private:
  RunMainQueue mainQueue_;
  FileRunLock runLock_;
  NotificationAgent agent_;
};

// The process entry of the agent. For "--help" or "--version" alone, writes the answer to `out`
// before anything is built and returns 0 (1 when it cannot be written). For "--diagnose" runs
// the diagnosis (runDiagnosis) with the platform's buildDiagnosis() and returns its status; a
// usage error of it goes to `err`, with status 2. Otherwise builds the
// platform's services, makes an AgentProcess of them (never destroyed, like the services) and
// runs the platform's application with its launch completion; returns 0 should the
// application's loop ever return.
int runAgentProcess(std::vector<std::string> arguments, AgentPlatform& platform,
                    std::FILE* out = stdout, std::FILE* err = stderr);

}  // namespace quorvel

#endif  // QUORVEL_APP_AGENT_PROCESS_H_
