// What every form of the background refresh job keeps, whatever the platform: what install and
// uninstall do with a job that is absent, exactly as install would write it, or different; what
// becomes of the recorded launcher; what reaches the log; and that a refused job folder is never
// touched. Each form comes with a small class that builds it on test doubles and reads its job
// back in the same terms. The few places where the platforms legitimately differ are constants
// of those classes, each with its reason.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/paths.h"
#include "platform/background_refresh.h"
#include "platform/launchd/bundle_launcher.h"
#include "platform/launchd/launch_agent_plist.h"
#include "platform/launchd/launchd_refresh.h"
#include "platform/launchd/plist_bundles.h"
#include "platform/linux/desktop_entry_launcher.h"
#include "platform/linux/systemd_refresh.h"
#include "platform/linux/systemd_units.h"
#include "platform/posix/file_system_posix.h"
#include "refresh/launcher.h"
#include "refresh/refresh_job.h"
#include "refresh/refresh_log.h"
#include "tests/support/fakes.h"
#include "tests/support/file_system_wrapper.h"
#include "tests/support/in_memory_file_system.h"
#include "tests/support/temp_dir.h"

namespace quorvel {
namespace {

using ::quorvel::testing::InMemorySettingsStore;
using ::quorvel::testing::ProcessRun;
using ::quorvel::testing::RecordingLogger;
using ::quorvel::testing::RecordingProcessRunner;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// The job as a form reads it back: kOther is anything else (one of several files missing, bytes
// that neither install nor the test wrote).
enum class JobState { kAbsent, kIdentical, kDifferent, kOther };

const char* shown(JobState state) {
  switch (state) {
    case JobState::kAbsent:
      return "absent";
    case JobState::kIdentical:
      return "identical";
    case JobState::kDifferent:
      return "different";
    case JobState::kOther:
      return "other";
  }
  return "?";
}

// One call on the file system ("read", "write", "exists", "mkdir", ...) with its path, or one run
// of the control program ("run") with its verb and the job as it stood while it ran.
struct Call {
  std::string what;
  std::string path;
  std::string verb;
  JobState job = JobState::kAbsent;
};

// A run as the log names it: the program and its arguments, joined by spaces.
std::string runLine(const ProcessRun& run) {
  std::string line = run.program;
  for (const std::string& argument : run.arguments) line += " " + argument;
  return line;
}

// Another file system with every call that names a path recorded in `calls`.
class RecordingFileSystem final : public testing::FileSystemWrapper {
 public:
  RecordingFileSystem(FileSystem& target, std::vector<Call>& calls)
      : FileSystemWrapper(target), calls_(calls) {}

  ErrorOr<std::string> readFile(const std::string& path, std::uintmax_t maxBytes) override {
    record("read", path);
    return FileSystemWrapper::readFile(path, maxBytes);
  }
  Status writeFileAtomically(const std::string& path, std::string_view bytes,
                             WriteDurability durability, FileAccess access) override {
    record("write", path);
    return FileSystemWrapper::writeFileAtomically(path, bytes, durability, access);
  }
  bool fileExists(const std::string& path) override {
    record("exists", path);
    return FileSystemWrapper::fileExists(path);
  }
  bool isExecutableFile(const std::string& path) override {
    record("executable", path);
    return FileSystemWrapper::isExecutableFile(path);
  }
  Status createDirectories(const std::string& path) override {
    record("mkdir", path);
    return FileSystemWrapper::createDirectories(path);
  }
  Status removeItem(const std::string& path) override {
    record("remove", path);
    return FileSystemWrapper::removeItem(path);
  }
  Status moveItem(const std::string& from, const std::string& to) override {
    record("move", from);
    record("move", to);
    return FileSystemWrapper::moveItem(from, to);
  }
  ErrorOr<std::unique_ptr<FileLock>> lockFile(const std::string& path, bool wait) override {
    record("lock", path);
    return FileSystemWrapper::lockFile(path, wait);
  }
  std::string resolveSymlinks(const std::string& absolutePath) override {
    record("resolve", absolutePath);
    return FileSystemWrapper::resolveSymlinks(absolutePath);
  }

 private:
  void record(const char* what, const std::string& path) {
    calls_.push_back({what, path, "", JobState::kAbsent});
  }

  std::vector<Call>& calls_;
};

// The doubles every form is built on, and the one record of its file-system calls and runs.
struct FormDoubles {
  InMemorySettingsStore settings;
  RecordingProcessRunner runner;
  RecordingLogger logger;
  std::vector<Call> calls;
};

// The launchd job: one job file in the LaunchAgents folder of a home in a temporary folder, on
// the real file system; the host is an application bundle there.
class LaunchdForm : public FormDoubles {
 public:
  static constexpr const char* kName = "Launchd";
  // launchd reads a job file when it loads it: there is nothing to reload after a change.
  static constexpr bool kReloadsAfterFileChanges = false;
  // `launchctl bootstrap` refuses a label that is loaded already: a changed job is booted out,
  // and its file removed, before the new one is written.
  static constexpr bool kUnloadsBeforeReplacing = true;
  // launchctl is run by its fixed path: a missing one is a run that cannot start, and the job
  // goes on as after any failed run.
  static constexpr bool kWritesWithoutControlProgram = true;
  // `launchctl bootout` finds the job's label in its file: the file goes after the job is
  // unloaded.
  static constexpr bool kRemovesBeforeUnloading = false;

  LaunchdForm() {
    const std::string home = real_.resolveSymlinks(dir_.path()) + "/home";
    launcher_ = writeBundle(home + "/Applications/Host.app", kHostBundleIdentifier);
    rejected_ = writeBundle(home + "/Applications/Other.app", "com.example.other");
    jobFolder_ = home + "/Library/LaunchAgents";
    jobPath_ = jobFolder_ + "/" + kRefreshJobLabel + ".plist";
    newJob_ = launchAgentPropertyList(launcher_).value();
    oldJob_ = launchAgentPropertyList(home + "/Old.app/Contents/MacOS/Quorvel").value();
  }

  const std::string& validLauncher() const { return launcher_; }
  const std::string& rejectedLauncher() const { return rejected_; }
  std::string rejectionReason() const {
    return std::string("the bundle's identifier is com.example.other, not ") +
           kHostBundleIdentifier;
  }
  const std::string& jobFolder() const { return jobFolder_; }
  // One job file.
  std::vector<std::string> jobFiles() const { return {jobPath_}; }

  std::unique_ptr<BackgroundRefresh> make(ErrorOr<std::string> folder) {
    return std::make_unique<LaunchdRefresh>(LaunchdRefreshServices{
        settings, files_, bundles_, runner, kUserId, logger, std::move(folder), kLaunchctlPath});
  }

  void setJob(JobState state) {
    if (state == JobState::kAbsent) return;
    testing::makeDirsOrDie(jobFolder_);
    testing::writeFileOrDie(jobPath_, state == JobState::kIdentical ? newJob_ : oldJob_);
  }

  JobState job() {
    const ErrorOr<std::string> bytes = real_.readFile(jobPath_, kMaxJobFileBytes);
    if (!bytes) return bytes.error().notFound() ? JobState::kAbsent : JobState::kOther;
    if (bytes.value() == newJob_) return JobState::kIdentical;
    if (bytes.value() == oldJob_) return JobState::kDifferent;
    return JobState::kOther;
  }

  // bootstrap and bootout of the job file in the user's gui domain; anything else as it is.
  std::string verb(const ProcessRun& run) const {
    const std::string domain = "gui/" + std::to_string(kUserId);
    if (run.program == kLaunchctlPath && run.arguments.size() == 3 && run.arguments[1] == domain &&
        run.arguments[2] == jobPath_) {
      if (run.arguments[0] == "bootstrap") return "load";
      if (run.arguments[0] == "bootout") return "unload";
    }
    return "unexpected run: " + runLine(run);
  }

  void removeControlProgram() { runner.setStartFails(true); }

 private:
  static constexpr std::uint32_t kUserId = 501;

  // A bundle with `identifier` at `folder`; returns its main executable's path.
  static std::string writeBundle(const std::string& folder, std::string_view identifier) {
    testing::makeDirsOrDie(folder + "/Contents/MacOS");
    testing::writeFileOrDie(folder + "/Contents/Info.plist",
                            "<plist version=\"1.0\"><dict><key>CFBundleIdentifier</key><string>" +
                                std::string(identifier) +
                                "</string><key>CFBundleExecutable</key><string>Quorvel</string>"
                                "</dict></plist>");
    const std::string executable = folder + "/Contents/MacOS/Quorvel";
    testing::writeFileOrDie(executable, "#!/bin/sh\n");
    EXPECT_EQ(chmod(executable.c_str(), 0755), 0);
    return executable;
  }

  testing::TempDir dir_;
  PosixFileSystem real_;
  RecordingFileSystem files_{real_, calls};
  PlistBundles bundles_{files_};
  std::string launcher_;
  std::string rejected_;
  std::string jobFolder_;
  std::string jobPath_;
  std::string newJob_;
  std::string oldJob_;
};

// The systemd job: a service and a timer unit in the user's unit folder, in memory; the host is
// the program that its desktop entry starts, and systemctl is on the search path.
class SystemdForm : public FormDoubles {
 public:
  static constexpr const char* kName = "Systemd";
  // systemd reads unit files only when told to: every change of them is followed by
  // `daemon-reload`.
  static constexpr bool kReloadsAfterFileChanges = true;
  // The new units replace the old ones in place and `daemon-reload` makes systemd read them;
  // `enable --now` leaves a timer that is enabled and running as it is. Nothing is unloaded
  // first.
  static constexpr bool kUnloadsBeforeReplacing = false;
  // systemctl is looked up before anything is written: without it no unit is written (nothing
  // could enable it, and the next install with systemctl there does both). An old job's units are
  // still removed.
  static constexpr bool kWritesWithoutControlProgram = false;
  // systemd keeps a unit it has loaded until the next `daemon-reload`, so `disable --now` works
  // with the files gone: they go first, and a systemctl that never returns cannot keep them.
  static constexpr bool kRemovesBeforeUnloading = true;

  SystemdForm() {
    memory_.addFile(kHost, "#!/bin/sh\n", true);
    memory_.addFile(kRejected, "#!/bin/sh\n", true);
    memory_.addFile(kSystemctl, "#!/bin/sh\n", true);
    memory_.addFile(kEntry, "[Desktop Entry]\nType=Application\nExec=/opt/quorvel/quorvel %U\n");
    newUnits_ = refreshUnitFiles(kHost).value();
    oldUnits_ = refreshUnitFiles("/opt/old/quorvel").value();
  }

  std::string validLauncher() const { return kHost; }
  std::string rejectedLauncher() const { return kRejected; }
  std::string rejectionReason() const {
    return std::string(kEntry) + " starts " + kHost + ", not this file";
  }
  std::string jobFolder() const { return kUnits; }
  // The timer starts the service: the service is written before the timer and removed after it,
  // so that the timer never names a service that is not there.
  std::vector<std::string> jobFiles() const { return {servicePath(), timerPath()}; }

  std::unique_ptr<BackgroundRefresh> make(ErrorOr<std::string> folder) {
    return std::make_unique<SystemdRefresh>(
        SystemdRefreshServices{settings,
                               files_,
                               runner,
                               logger,
                               std::move(folder),
                               {"/home/user/.local/share/applications", "/usr/share/applications"},
                               {"/usr/local/bin", "/usr/bin"}});
  }

  void setJob(JobState state) {
    if (state == JobState::kAbsent) return;
    const SystemdUnitFiles& units = state == JobState::kIdentical ? newUnits_ : oldUnits_;
    memory_.addFile(servicePath(), units.service);
    memory_.addFile(timerPath(), units.timer);
  }

  JobState job() const {
    const std::optional<std::string> service = memory_.contents(servicePath());
    const std::optional<std::string> timer = memory_.contents(timerPath());
    if (!service && !timer) return JobState::kAbsent;
    if (service == newUnits_.service && timer == newUnits_.timer) return JobState::kIdentical;
    if (service == oldUnits_.service && timer == oldUnits_.timer) return JobState::kDifferent;
    return JobState::kOther;
  }

  // enable --now and disable --now of the timer, and daemon-reload, all of the user's manager;
  // anything else as it is.
  std::string verb(const ProcessRun& run) const {
    using Arguments = std::vector<std::string>;
    if (run.program != kSystemctl) return "unexpected run: " + runLine(run);
    if (run.arguments == Arguments{"--user", "enable", "--now", refreshTimerName()}) return "load";
    if (run.arguments == Arguments{"--user", "disable", "--now", refreshTimerName()}) {
      return "unload";
    }
    if (run.arguments == Arguments{"--user", "daemon-reload"}) return "reload";
    return "unexpected run: " + runLine(run);
  }

  void removeControlProgram() { (void)memory_.removeItem(kSystemctl); }

 private:
  static constexpr const char* kHost = "/opt/quorvel/quorvel";
  static constexpr const char* kRejected = "/opt/other/quorvel";
  static constexpr const char* kSystemctl = "/usr/bin/systemctl";
  static constexpr const char* kEntry = "/usr/share/applications/com.tamberlo.quorvel.desktop";
  static constexpr const char* kUnits = "/home/user/.config/systemd/user";

  static std::string servicePath() { return appendingPathComponent(kUnits, refreshServiceName()); }
  static std::string timerPath() { return appendingPathComponent(kUnits, refreshTimerName()); }

  testing::InMemoryFileSystem memory_;
  RecordingFileSystem files_{memory_, calls};
  SystemdUnitFiles newUnits_;
  SystemdUnitFiles oldUnits_;
};

bool isInside(const std::string& path, const std::string& folder) {
  return path == folder || path.starts_with(folder + "/");
}

bool changesFiles(const Call& call) {
  return call.what == "write" || call.what == "remove" || call.what == "mkdir" ||
         call.what == "move";
}

// The log lines at `level` that start with `start` (all of them for an empty one).
std::vector<std::string> lines(const RecordingLogger& logger, LogLevel level,
                               std::string_view start = "") {
  std::vector<std::string> out;
  for (const RecordingLogger::Line& line : logger.lines()) {
    if (line.level == level && line.message.starts_with(start)) out.push_back(line.message);
  }
  return out;
}

std::string shownCalls(const std::vector<Call>& calls) {
  std::string out;
  for (const Call& call : calls) out += "\n  " + call.what + " " + call.path + call.verb;
  return out;
}

template <typename Form>
class BackgroundRefreshContractTest : public ::testing::Test {
 protected:
  // A new form whose control-program runs join its calls, each with the job as it stood then.
  static std::unique_ptr<Form> newForm() {
    auto form = std::make_unique<Form>();
    Form* raw = form.get();
    raw->runner.setOnRun([raw](const ProcessRun& run) {
      raw->calls.push_back({"run", "", raw->verb(run), raw->job()});
    });
    return form;
  }

  // What changed the job, in the order it happened: "write" and "remove" for its files, the verb
  // of each run, and any other change of a file as "<call> <path>". Making a folder is not among
  // them. A run of writes (removes) of the job's files counts as one "write" ("remove") when it
  // touches each of jobFiles() once, in that order (removes in the reverse order); any other run
  // of them is shown with its paths.
  static std::vector<std::string> jobChanges(const Form& form) {
    std::vector<std::string> out;
    std::string runOf;               // "write" or "remove"
    std::vector<std::string> paths;  // of the job's files in that run
    auto endRun = [&] {
      if (paths.empty()) return;
      std::vector<std::string> whole = form.jobFiles();
      if (runOf == "remove") std::ranges::reverse(whole);
      std::string change = runOf;
      if (paths != whole) {
        for (const std::string& path : paths) change += " " + path;
      }
      out.push_back(change);
      paths.clear();
    };
    for (const Call& call : form.calls) {
      if (call.what == "run") {
        endRun();
        out.push_back(call.verb);
      } else if (call.what == "mkdir" || !changesFiles(call)) {
        continue;
      } else if ((call.what == "write" || call.what == "remove") &&
                 isInside(call.path, form.jobFolder())) {
        if (call.what != runOf) endRun();
        runOf = call.what;
        paths.push_back(call.path);
      } else {
        endRun();
        out.push_back(call.what + " " + call.path);
      }
    }
    endRun();
    return out;
  }

  // `changes` as this form makes them: with a reload after every change of the job's files where
  // the form needs one (after the unload that follows a removal).
  static std::vector<std::string> asThisFormDoes(const std::vector<std::string>& changes) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < changes.size(); ++i) {
      out.push_back(changes[i]);
      const bool fileChange = changes[i] == "write" || changes[i] == "remove";
      const bool nextIsFileChange =
          i + 1 < changes.size() && (changes[i + 1] == "write" || changes[i + 1] == "remove");
      if (Form::kReloadsAfterFileChanges && fileChange && !nextIsFileChange) {
        // Files removed before the job is unloaded: the reload follows the unload.
        if (i + 1 < changes.size() && changes[i + 1] == "unload") out.push_back(changes[++i]);
        out.push_back("reload");
      }
    }
    return out;
  }
};

struct FormNames {
  template <typename Form>
  static std::string GetName(int) {
    return Form::kName;
  }
};

using Forms = ::testing::Types<LaunchdForm, SystemdForm>;
TYPED_TEST_SUITE(BackgroundRefreshContractTest, Forms, FormNames);

enum class Action { kInstallValid, kInstallWithoutLauncher, kInstallRejected, kUninstall };

const char* shown(Action action) {
  switch (action) {
    case Action::kInstallValid:
      return "install with a valid launcher";
    case Action::kInstallWithoutLauncher:
      return "install with no launcher recorded";
    case Action::kInstallRejected:
      return "install with a rejected launcher";
    case Action::kUninstall:
      return "uninstall";
  }
  return "?";
}

// Records the launcher that `action` needs and runs it.
template <typename Form>
void perform(Form& form, Action action, ErrorOr<std::string> jobFolder) {
  switch (action) {
    case Action::kInstallValid:
      ASSERT_TRUE(form.settings.setString(kLauncherSettingsKey, form.validLauncher()));
      form.make(std::move(jobFolder))->install();
      break;
    case Action::kInstallWithoutLauncher:
      form.make(std::move(jobFolder))->install();
      break;
    case Action::kInstallRejected:
      ASSERT_TRUE(form.settings.setString(kLauncherSettingsKey, form.rejectedLauncher()));
      form.make(std::move(jobFolder))->install();
      break;
    case Action::kUninstall:
      ASSERT_TRUE(form.settings.setString(kLauncherSettingsKey, form.validLauncher()));
      form.make(std::move(jobFolder))->uninstall();
      break;
  }
}

// The launcher recorded after `action`: the one it recorded, or none where install forgets it.
template <typename Form>
std::optional<std::string> launcherAfter(const Form& form, Action action) {
  switch (action) {
    case Action::kInstallValid:
    case Action::kUninstall:
      return form.validLauncher();
    case Action::kInstallWithoutLauncher:
    case Action::kInstallRejected:
      return std::nullopt;
  }
  return std::nullopt;
}

// How the control program's runs go.
enum class ControlProgram { kSucceeds, kCannotStart, kExitsWithStatus5, kMissing, kHangs };

const char* shown(ControlProgram program) {
  switch (program) {
    case ControlProgram::kSucceeds:
      return "succeeds";
    case ControlProgram::kCannotStart:
      return "cannot start";
    case ControlProgram::kExitsWithStatus5:
      return "exits with status 5";
    case ControlProgram::kMissing:
      return "is missing";
    case ControlProgram::kHangs:
      return "hangs until it is ended at its time limit";
  }
  return "?";
}

// The changes when the control program hangs: the first run is ended at its time limit and no
// other run follows it; the removal of the job's files that the run belongs to still happens, but
// nothing is written after it. The job is then what the last file change left, or as before.
void cutAtTheFirstRun(std::vector<std::string>& changes, JobState& after, JobState before) {
  const auto run = std::ranges::find_if(
      changes, [](const std::string& change) { return change != "write" && change != "remove"; });
  if (run != changes.end()) {
    auto end = std::next(run);
    if (end != changes.end() && *end == "remove") ++end;
    changes.erase(end, changes.end());
  }
  after = before;
  for (const std::string& change : changes) {
    if (change == "write") after = JobState::kIdentical;
    if (change == "remove") after = JobState::kAbsent;
  }
}

// Each action on each state of the job, with each way the control program can go. Whatever the
// control program does, the job's files and the recorded launcher end up the same; each failed
// run is logged. The job is still there when it is unloaded and already written when it is
// loaded.
TYPED_TEST(BackgroundRefreshContractTest, InstallAndUninstallFollowTheJobStateTable) {
  using Form = TypeParam;
  const std::vector<std::string> replace =
      Form::kUnloadsBeforeReplacing ? std::vector<std::string>{"unload", "remove", "write", "load"}
                                    : std::vector<std::string>{"write", "load"};
  const std::vector<std::string> remove = Form::kRemovesBeforeUnloading
                                              ? std::vector<std::string>{"remove", "unload"}
                                              : std::vector<std::string>{"unload", "remove"};
  struct Row {
    Action action;
    JobState before;
    std::vector<std::string> changes;
    JobState after;
  };
  const std::vector<Row> rows = {
      {Action::kInstallValid, JobState::kAbsent, {"write", "load"}, JobState::kIdentical},
      {Action::kInstallValid, JobState::kIdentical, {}, JobState::kIdentical},
      {Action::kInstallValid, JobState::kDifferent, replace, JobState::kIdentical},
      {Action::kInstallWithoutLauncher, JobState::kAbsent, {}, JobState::kAbsent},
      {Action::kInstallWithoutLauncher, JobState::kIdentical, remove, JobState::kAbsent},
      {Action::kInstallWithoutLauncher, JobState::kDifferent, remove, JobState::kAbsent},
      {Action::kInstallRejected, JobState::kAbsent, {}, JobState::kAbsent},
      {Action::kInstallRejected, JobState::kIdentical, remove, JobState::kAbsent},
      {Action::kInstallRejected, JobState::kDifferent, remove, JobState::kAbsent},
      {Action::kUninstall, JobState::kAbsent, {}, JobState::kAbsent},
      {Action::kUninstall, JobState::kIdentical, remove, JobState::kAbsent},
      {Action::kUninstall, JobState::kDifferent, remove, JobState::kAbsent},
  };
  const ControlProgram programs[] = {ControlProgram::kSucceeds, ControlProgram::kCannotStart,
                                     ControlProgram::kExitsWithStatus5, ControlProgram::kMissing,
                                     ControlProgram::kHangs};
  for (const ControlProgram program : programs) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const Row& row = rows[i];
      SCOPED_TRACE("row " + std::to_string(i) + ": " + shown(row.action) + ", job " +
                   shown(row.before) + ", control program " + shown(program));
      std::unique_ptr<Form> form = TestFixture::newForm();
      form->setJob(row.before);
      if (program == ControlProgram::kCannotStart) form->runner.setStartFails(true);
      if (program == ControlProgram::kExitsWithStatus5) form->runner.setExitStatus(5);
      if (program == ControlProgram::kMissing) form->removeControlProgram();
      if (program == ControlProgram::kHangs) form->runner.setTimesOut(true);

      perform(*form, row.action, form->jobFolder());

      std::vector<std::string> changes = TestFixture::asThisFormDoes(row.changes);
      JobState after = row.after;
      if (program == ControlProgram::kMissing && !Form::kWritesWithoutControlProgram) {
        if (std::ranges::find(changes, "write") != changes.end()) {
          changes.clear();
          after = row.before;
        } else {
          std::erase_if(changes, [](const std::string& change) {
            return change != "write" && change != "remove";
          });
        }
      }
      if (program == ControlProgram::kHangs) cutAtTheFirstRun(changes, after, row.before);
      EXPECT_THAT(TestFixture::jobChanges(*form), ElementsAreArray(changes))
          << shownCalls(form->calls);
      EXPECT_EQ(shown(form->job()), std::string(shown(after)));
      EXPECT_EQ(form->settings.stringForKey(kLauncherSettingsKey),
                launcherAfter(*form, row.action));

      // A folder is made only for a job that is written (or that would have been, but for an
      // unload that hung).
      if (std::ranges::find(changes, "write") == changes.end() &&
          program != ControlProgram::kHangs) {
        for (const Call& call : form->calls) EXPECT_NE(call.what, "mkdir") << call.path;
      }
      for (const Call& call : form->calls) {
        if (call.verb == "unload") {
          const JobState unloaded = Form::kRemovesBeforeUnloading ? JobState::kAbsent : row.before;
          EXPECT_EQ(shown(call.job), std::string(shown(unloaded)));
        } else if (call.verb == "load") {
          EXPECT_EQ(shown(call.job), std::string(shown(after)));
        }
      }
      // Every run has the same time limit, well inside the agent's 25 s.
      for (const double limit : form->runner.timeLimits()) {
        EXPECT_EQ(limit, kControlProgramTimeLimitSeconds);
      }
      EXPECT_LE(kControlProgramTimeLimitSeconds, 25.0 / 2);

      std::vector<std::string> failures;
      if (program != ControlProgram::kSucceeds) {
        for (const ProcessRun& run : form->runner.runs()) {
          std::string why = "cannot run " + run.program + ": No such file or directory";
          if (program == ControlProgram::kExitsWithStatus5) why = "exit status 5";
          if (program == ControlProgram::kHangs) {
            why = run.program + " did not end within 10 s and was ended";
          }
          failures.push_back(runLine(run) + ": " + why);
        }
      }
      // Besides the failed runs, a form may say what became of the job.
      std::vector<std::string> errors = lines(form->logger, LogLevel::kError);
      std::erase_if(
          errors, [](const std::string& line) { return line.starts_with("background refresh "); });
      EXPECT_THAT(errors, ElementsAreArray(failures));
      std::vector<std::string> rejections;
      if (row.action == Action::kInstallRejected) {
        rejections.push_back("launcher rejected: " + form->rejectedLauncher() + ": " +
                             form->rejectionReason());
      }
      EXPECT_THAT(lines(form->logger, LogLevel::kInfo, "launcher rejected: "),
                  ElementsAreArray(rejections));
    }
  }
}

// A job that the last run installed and loaded costs the next run one look at its files: no
// control program runs, and neither the files nor the settings change.
TYPED_TEST(BackgroundRefreshContractTest, AJobLoadedByTheLastRunCostsTheNextNoRun) {
  std::unique_ptr<TypeParam> form = TestFixture::newForm();
  perform(*form, Action::kInstallValid, form->jobFolder());
  ASSERT_EQ(shown(form->job()), std::string(shown(JobState::kIdentical)));
  ASSERT_FALSE(form->runner.runs().empty());
  const std::size_t runsBefore = form->runner.runs().size();
  const std::vector<std::string> settingsBefore = form->settings.changes();
  form->calls.clear();

  form->make(form->jobFolder())->install();

  EXPECT_EQ(form->runner.runs().size(), runsBefore);
  EXPECT_EQ(form->settings.changes(), settingsBefore);
  for (const Call& call : form->calls) {
    EXPECT_FALSE(changesFiles(call)) << call.what << " " << call.path;
  }
  EXPECT_THAT(lines(form->logger, LogLevel::kError), IsEmpty());
}

// validLauncher answers with the canonical path or none and changes nothing: not the recorded
// launcher (also when it is the path asked about), not a file, and it runs nothing. A rejected
// path is logged once with the reason.
TYPED_TEST(BackgroundRefreshContractTest, ValidLauncherChangesNothingAndLogsWhyItRejects) {
  using Form = TypeParam;
  enum class Path { kHost, kHostSpelledOtherwise, kRejected, kEmpty };
  const std::pair<Path, const char*> rows[] = {
      {Path::kHost, "the host's launcher"},
      {Path::kHostSpelledOtherwise, "the host's launcher with a \".\" component"},
      {Path::kRejected, "another program"},
      {Path::kEmpty, "an empty path"},
  };
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE("row " + std::to_string(i) + ": " + rows[i].second);
    std::unique_ptr<Form> form = TestFixture::newForm();
    const std::string host = form->validLauncher();
    const std::string folder = deletingLastPathComponent(host);
    std::string path;
    std::optional<std::string> expected;
    std::optional<std::string> reason;
    switch (rows[i].first) {
      case Path::kHost:
        path = host;
        expected = host;
        break;
      case Path::kHostSpelledOtherwise:
        path = folder + "/." + host.substr(folder.size());
        expected = host;
        break;
      case Path::kRejected:
        path = form->rejectedLauncher();
        reason = form->rejectionReason();
        break;
      case Path::kEmpty:
        reason = "the path is empty";
        break;
    }
    form->setJob(JobState::kDifferent);
    ASSERT_TRUE(form->settings.setString(kLauncherSettingsKey, path));
    const std::vector<std::string> settingsBefore = form->settings.changes();

    const ErrorOr<std::string> valid = form->make(form->jobFolder())->validLauncher(path);
    EXPECT_EQ(valid ? std::optional(valid.value()) : std::nullopt, expected);

    EXPECT_EQ(form->settings.changes(), settingsBefore);
    EXPECT_EQ(form->settings.stringForKey(kLauncherSettingsKey), path);
    for (const Call& call : form->calls) {
      EXPECT_FALSE(changesFiles(call) || call.what == "run") << call.what << " " << call.path;
    }
    EXPECT_EQ(shown(form->job()), std::string(shown(JobState::kDifferent)));
    std::vector<std::string> rejections;
    if (reason) rejections.push_back("launcher rejected: " + path + ": " + *reason);
    EXPECT_THAT(lines(form->logger, LogLevel::kInfo, "launcher rejected: "),
                ElementsAreArray(rejections));
  }
}

// inspect reads the job as it stands and compares it with what install would write for the
// launcher it is given, and changes nothing: no file, no setting, no run. A refused job folder
// has no files to name.
TYPED_TEST(BackgroundRefreshContractTest, InspectReadsTheJobAndChangesNothing) {
  using Form = TypeParam;
  struct Row {
    JobState state;
    bool withLauncher;
    bool folder;
    bool installed;
    bool current;
  } rows[] = {
      {JobState::kAbsent, true, true, false, false},
      {JobState::kIdentical, true, true, true, true},
      {JobState::kDifferent, true, true, true, false},
      // Without a launcher there is nothing to compare with.
      {JobState::kIdentical, false, true, true, false},
      {JobState::kIdentical, true, false, false, false},
  };
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE("row " + std::to_string(i) + ": job " + shown(row.state));
    std::unique_ptr<Form> form = TestFixture::newForm();
    form->setJob(row.state);
    ASSERT_TRUE(form->settings.setString(kLauncherSettingsKey, form->validLauncher()));
    const std::vector<std::string> settingsBefore = form->settings.changes();
    const ErrorOr<std::string> folder =
        row.folder ? ErrorOr<std::string>(form->jobFolder())
                   : ErrorOr<std::string>(Error{"quorvel.folders", 2, "no home folder"});

    const RefreshJobInspection inspection = form->make(folder)->inspect(
        row.withLauncher ? std::optional(form->validLauncher()) : std::nullopt);

    EXPECT_EQ(inspection.installed, row.installed);
    EXPECT_EQ(inspection.current, row.current);
    EXPECT_EQ(inspection.refused, std::nullopt);
    EXPECT_EQ(inspection.files, row.folder ? form->jobFiles() : std::vector<std::string>{});
    for (const Call& call : form->calls) {
      EXPECT_FALSE(changesFiles(call) || call.what == "run") << call.what << " " << call.path;
    }
    EXPECT_EQ(form->settings.changes(), settingsBefore);
    EXPECT_EQ(shown(form->job()), std::string(shown(row.state)));
  }
}

// When the user's folders refuse the job folder (a home that is the root folder, say), nothing
// in the folder the job would have is read, written or removed, no file is changed anywhere and
// nothing is run. The launcher is still recorded or forgotten as without a job.
TYPED_TEST(BackgroundRefreshContractTest, RefusedJobFolderIsNeverTouched) {
  using Form = TypeParam;
  const Error refused{"quorvel.folders", 2, "the home folder (/) is the root folder"};
  const Action actions[] = {Action::kInstallValid, Action::kInstallWithoutLauncher,
                            Action::kInstallRejected, Action::kUninstall};
  const JobState states[] = {JobState::kAbsent, JobState::kIdentical, JobState::kDifferent};
  for (const Action action : actions) {
    for (const JobState state : states) {
      SCOPED_TRACE(std::string(shown(action)) + ", job " + shown(state));
      std::unique_ptr<Form> form = TestFixture::newForm();
      form->setJob(state);

      perform(*form, action, refused);

      for (const Call& call : form->calls) {
        EXPECT_FALSE(isInside(call.path, form->jobFolder())) << call.what << " " << call.path;
        EXPECT_FALSE(changesFiles(call) || call.what == "run") << call.what << " " << call.path;
      }
      EXPECT_THAT(form->runner.runs(), IsEmpty());
      EXPECT_EQ(shown(form->job()), std::string(shown(state)));
      EXPECT_EQ(form->settings.stringForKey(kLauncherSettingsKey), launcherAfter(*form, action));
    }
  }
}

}  // namespace
}  // namespace quorvel
