#include "platform/launchd/launchd_refresh.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/launchd/launch_agent_plist.h"
#include "platform/launchd/library_folders.h"
#include "platform/posix/bundles_posix.h"
#include "platform/posix/file_system_posix.h"
#include "platform/posix/process_runner_posix.h"
#include "refresh/launcher.h"
#include "tests/support/fakes.h"
#include "tests/support/file_system_wrapper.h"
#include "tests/support/temp_dir.h"

namespace quorvel {
namespace {

using ::quorvel::testing::InMemorySettingsStore;
using ::quorvel::testing::makeDirsOrDie;
using ::quorvel::testing::ProcessRun;
using ::quorvel::testing::readFileOrDie;
using ::quorvel::testing::RecordingProcessRunner;
using ::quorvel::testing::TempDir;
using ::quorvel::testing::writeFileOrDie;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// The real file system under a chosen home, logging every change it makes and failing on
// request.
class RecordingFileSystem final : public testing::FileSystemWrapper {
 public:
  RecordingFileSystem(std::vector<std::string>& events, std::string& jobPath)
      : FileSystemWrapper(real_), events_(events), jobPath_(jobPath) {}

  std::string home;
  bool failRead = false;
  bool failWrite = false;
  bool failCreateDirectories = false;

  std::string homeDirectory() override { return home; }
  ErrorOr<std::string> readFile(const std::string& path, std::uintmax_t maxBytes) override {
    if (failRead) return Error{"test", 5, "injected read failure"};
    return FileSystemWrapper::readFile(path, maxBytes);
  }
  Status writeFileAtomically(const std::string& path, std::string_view bytes,
                             WriteDurability durability, FileAccess access) override {
    log("write", path);
    if (failWrite) return Error{"test", 28, "injected write failure"};
    return FileSystemWrapper::writeFileAtomically(path, bytes, durability, access);
  }
  Status createDirectories(const std::string& path) override {
    log("mkdir", path);
    if (failCreateDirectories) return Error{"test", 13, "injected mkdir failure"};
    return FileSystemWrapper::createDirectories(path);
  }
  Status removeItem(const std::string& path) override {
    log("remove", path);
    return FileSystemWrapper::removeItem(path);
  }

  // "verb JOB" for the job file, "verb ~/relative" inside the home, else "verb path".
  void log(const std::string& verb, const std::string& path) {
    if (path == jobPath_) {
      events_.push_back(verb + " JOB");
    } else if (!home.empty() && path.starts_with(home + "/")) {
      events_.push_back(verb + " ~" + path.substr(home.size()));
    } else {
      events_.push_back(verb + " " + path);
    }
  }

 private:
  PosixFileSystem real_;
  std::vector<std::string>& events_;
  std::string& jobPath_;
};

enum class JobState { kAbsent, kIdentical, kDifferent };

class BackgroundRefreshTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = real_.resolveSymlinks(dir_.path()) + "/home";
    files_.home = home_;
    jobPath_ = home_ + "/Library/LaunchAgents/com.tamberlo.quorvel.notification-refresh.plist";
    launcher_ = writeHostBundle(home_ + "/Applications/Host.app");
    newJob_ = *launchAgentPropertyList(launcher_);
    oldJob_ = *launchAgentPropertyList(home_ + "/Old/Host.app/Contents/MacOS/Quorvel");
    EXPECT_TRUE(settings_.setString(kLauncherSettingsKey, launcher_));
    runner_.setOnRun([this](const ProcessRun& run) {
      files_.log(run.arguments.at(0), run.arguments.at(2));
      jobAtRuns_.emplace_back(run.arguments.at(0), jobFile());
    });
  }

  // A host bundle at `folder`; returns its executable's path.
  static std::string writeHostBundle(const std::string& folder) {
    makeDirsOrDie(folder + "/Contents/MacOS");
    writeFileOrDie(folder + "/Contents/Info.plist",
                   "<plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>"
                   "<string>com.tamberlo.quorvel</string><key>CFBundleExecutable</key>"
                   "<string>Quorvel</string></dict></plist>");
    const std::string executable = folder + "/Contents/MacOS/Quorvel";
    writeFileOrDie(executable, "#!/bin/sh\n");
    EXPECT_EQ(chmod(executable.c_str(), 0755), 0);
    return executable;
  }

  // Puts the job file in `state`; an identical file gets an old modification time.
  void setJobState(JobState state) {
    if (state == JobState::kAbsent) return;
    makeDirsOrDie(home_ + "/Library/LaunchAgents");
    writeFileOrDie(jobPath_, state == JobState::kIdentical ? newJob_ : oldJob_);
    const timespec times[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, jobPath_.c_str(), times, 0), 0);
  }

  std::optional<std::string> jobFile() {
    if (!real_.fileExists(jobPath_)) return std::nullopt;
    return readFileOrDie(jobPath_);
  }

  // The job in the LaunchAgents folder of the home that files_ reports, as the macOS root
  // chooses it.
  LaunchdRefresh refresh(std::string launchctlPath = kLaunchctlPath) {
    return LaunchdRefresh(
        {settings_, files_, bundles_, runner_, logger_, jobFolder(), std::move(launchctlPath)});
  }
  ErrorOr<std::string> jobFolder() {
    return libraryFolders(files_.homeDirectory(), "com.tamberlo.quorvel.notifications", files_)
        .launchAgents;
  }

  TempDir dir_;
  PosixFileSystem real_;
  std::vector<std::string> events_;
  std::string jobPath_;
  RecordingFileSystem files_{events_, jobPath_};
  PosixBundles bundles_{real_};
  InMemorySettingsStore settings_;
  RecordingProcessRunner runner_;
  testing::RecordingLogger logger_;
  // The job file's bytes while each launchctl run ran, by verb.
  std::vector<std::pair<std::string, std::optional<std::string>>> jobAtRuns_;
  std::string home_;
  std::string launcher_;
  std::string newJob_;
  std::string oldJob_;
};

TEST_F(BackgroundRefreshTest, FollowsTheJobStateTable) {
  enum class Action { kInstallValid, kInstallMissing, kInstallInvalid, kUninstall };
  const std::vector<std::string> replace = {"mkdir ~/Library/LaunchAgents", "bootout JOB",
                                            "remove JOB", "write JOB", "bootstrap JOB"};
  const std::vector<std::string> unload = {"bootout JOB", "remove JOB"};
  struct Case {
    Action action;
    JobState state;
    std::vector<std::string> events;
    bool jobAfter;  // new job file afterwards, else none
    bool keyAfter;
  };
  const std::vector<Case> cases = {
      {Action::kInstallValid,
       JobState::kAbsent,
       {"mkdir ~/Library/LaunchAgents", "write JOB", "bootstrap JOB"},
       true,
       true},
      {Action::kInstallValid, JobState::kIdentical, {}, true, true},
      {Action::kInstallValid, JobState::kDifferent, replace, true, true},
      {Action::kInstallMissing, JobState::kAbsent, {}, false, false},
      {Action::kInstallMissing, JobState::kIdentical, unload, false, false},
      {Action::kInstallMissing, JobState::kDifferent, unload, false, false},
      {Action::kInstallInvalid, JobState::kAbsent, {}, false, false},
      {Action::kInstallInvalid, JobState::kIdentical, unload, false, false},
      {Action::kInstallInvalid, JobState::kDifferent, unload, false, false},
      {Action::kUninstall, JobState::kAbsent, {}, false, true},
      {Action::kUninstall, JobState::kIdentical, unload, false, true},
      {Action::kUninstall, JobState::kDifferent, unload, false, true},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE("case " + std::to_string(i));
    const Case& c = cases[i];
    std::filesystem::remove_all(home_ + "/Library");
    events_.clear();
    jobAtRuns_.clear();
    EXPECT_TRUE(settings_.setString(kLauncherSettingsKey, launcher_));
    setJobState(c.state);
    const std::optional<std::string> before = jobFile();
    struct stat statBefore {};
    stat(jobPath_.c_str(), &statBefore);

    switch (c.action) {
      case Action::kInstallValid:
        refresh().install();
        break;
      case Action::kInstallMissing:
        EXPECT_TRUE(settings_.removeObject(kLauncherSettingsKey));
        refresh().install();
        break;
      case Action::kInstallInvalid:
        EXPECT_TRUE(
            settings_.setString(kLauncherSettingsKey, home_ + "/Gone.app/Contents/MacOS/Quorvel"));
        refresh().install();
        break;
      case Action::kUninstall:
        refresh().uninstall();
        break;
    }

    EXPECT_THAT(events_, ElementsAreArray(c.events));
    EXPECT_EQ(jobFile(), c.jobAfter ? std::optional<std::string>(newJob_) : std::nullopt);
    EXPECT_EQ(settings_.has(kLauncherSettingsKey), c.keyAfter);
    // launchctl sees the old job at bootout and the new one at bootstrap.
    for (const auto& [verb, bytes] : jobAtRuns_) {
      EXPECT_EQ(bytes, verb == "bootout" ? before : std::optional<std::string>(newJob_)) << verb;
    }
    if (c.state == JobState::kIdentical && c.jobAfter) {
      struct stat statAfter {};
      ASSERT_EQ(stat(jobPath_.c_str(), &statAfter), 0);
      EXPECT_EQ(statAfter.st_mtime, statBefore.st_mtime);
      EXPECT_EQ(statAfter.st_ino, statBefore.st_ino);
    }
  }
}

TEST_F(BackgroundRefreshTest, RunsLaunchctlWithExactArgumentVectorsInTheUsersGuiDomain) {
  runner_.setRealUserId(4242);
  setJobState(JobState::kDifferent);
  refresh().install();
  EXPECT_THAT(runner_.runs(),
              ElementsAre(ProcessRun{"/bin/launchctl", {"bootout", "gui/4242", jobPath_}},
                          ProcessRun{"/bin/launchctl", {"bootstrap", "gui/4242", jobPath_}}));

  runner_.setRealUserId(0);
  refresh("/opt/launchctl").uninstall();
  EXPECT_EQ(runner_.runs().back(), (ProcessRun{"/opt/launchctl", {"bootout", "gui/0", jobPath_}}));
}

TEST_F(BackgroundRefreshTest, WritesTheCanonicalPathOfALinkedOrRelativeLauncher) {
  makeDirsOrDie(home_ + "/bin");
  ASSERT_EQ(symlink(launcher_.c_str(), (home_ + "/bin/quorvel").c_str()), 0);
  char saved[4096];
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(chdir(home_.c_str()), 0);
  const std::vector<std::string> recorded = {
      home_ + "/bin/quorvel", "bin/quorvel",
      "Applications/Host.app/Contents/MacOS/../MacOS/Quorvel"};
  for (std::size_t i = 0; i < recorded.size(); ++i) {
    SCOPED_TRACE("case " + std::to_string(i) + ": " + recorded[i]);
    std::filesystem::remove_all(home_ + "/Library");
    EXPECT_TRUE(settings_.setString(kLauncherSettingsKey, recorded[i]));
    refresh().install();
    EXPECT_EQ(jobFile(), newJob_);
    EXPECT_EQ(settings_.stringForKey(kLauncherSettingsKey), recorded[i]);
  }
  ASSERT_EQ(chdir(saved), 0);
}

TEST_F(BackgroundRefreshTest, AnyByteLevelChangeToTheJobFileMakesInstallReplaceIt) {
  const std::vector<std::string> onDisk = {
      newJob_ + " ",
      newJob_.substr(0, newJob_.size() - 1),
      std::string(newJob_).replace(newJob_.find('\t'), 1, "    "),
      std::string(newJob_).replace(newJob_.find("900"), 3, "901"),
      newJob_ + std::string(1, '\0'),
      "",
  };
  makeDirsOrDie(home_ + "/Library/LaunchAgents");
  for (std::size_t i = 0; i < onDisk.size(); ++i) {
    SCOPED_TRACE("case " + std::to_string(i));
    writeFileOrDie(jobPath_, onDisk[i]);
    events_.clear();
    refresh().install();
    EXPECT_THAT(events_, ElementsAreArray({"mkdir ~/Library/LaunchAgents", "bootout JOB",
                                           "remove JOB", "write JOB", "bootstrap JOB"}));
    EXPECT_EQ(jobFile(), newJob_);
  }
}

// A recorded launcher whose path XML cannot carry unchanged (the settings file was edited by
// hand) is no valid launcher: it is forgotten and the job removed, and no job is written for it.
TEST_F(BackgroundRefreshTest, LauncherThatXmlCannotCarryIsForgottenAndNoJobIsWritten) {
  for (const char* name : {"Bad\x01.app", "Bad\r.app"}) {
    SCOPED_TRACE(name);
    const std::string unserialisable = writeHostBundle(home_ + "/Applications/" + name);
    setJobState(JobState::kDifferent);
    EXPECT_TRUE(settings_.setString(kLauncherSettingsKey, unserialisable));
    events_.clear();
    refresh().install();
    EXPECT_THAT(events_, ElementsAre("bootout JOB", "remove JOB"));
    EXPECT_EQ(jobFile(), std::nullopt);
    EXPECT_FALSE(settings_.has(kLauncherSettingsKey));
  }
}

TEST_F(BackgroundRefreshTest, AbsorbsEveryFailureAndStopsWhereTheJobNeedsIt) {
  const std::vector<std::string> replace = {"mkdir ~/Library/LaunchAgents", "bootout JOB",
                                            "remove JOB", "write JOB", "bootstrap JOB"};
  enum class Job { kNone, kOld, kNew };
  struct Case {
    const char* name;
    JobState state;
    std::function<void()> inject;
    std::vector<std::string> events;
    Job jobAfter;
  };
  const std::vector<Case> cases = {
      {"write fails after the old job is gone",
       JobState::kDifferent,
       [&] { files_.failWrite = true; },
       {"mkdir ~/Library/LaunchAgents", "bootout JOB", "remove JOB", "write JOB"},
       Job::kNone},
      {"making the folder fails", JobState::kDifferent,
       [&] { files_.failCreateDirectories = true; }, replace, Job::kNew},
      {"unreadable job file counts as different", JobState::kIdentical,
       [&] { files_.failRead = true; }, replace, Job::kNew},
      {"launchctl cannot start", JobState::kDifferent, [&] { runner_.setStartFails(true); },
       replace, Job::kNew},
      {"empty home", JobState::kDifferent, [&] { files_.home = ""; }, {}, Job::kOld},
      {"relative home", JobState::kDifferent, [&] { files_.home = "home"; }, {}, Job::kOld},
      {"root home", JobState::kDifferent, [&] { files_.home = "//"; }, {}, Job::kOld},
      {"root home with a dot", JobState::kDifferent, [&] { files_.home = "/."; }, {}, Job::kOld},
      {"root home through ..",
       JobState::kDifferent,
       [&] { files_.home = "/tmp/.."; },
       {},
       Job::kOld},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE("case " + std::to_string(i) + ": " + cases[i].name);
    std::filesystem::remove_all(home_ + "/Library");
    setJobState(cases[i].state);
    files_.home = home_;
    files_.failRead = files_.failWrite = files_.failCreateDirectories = false;
    runner_.setStartFails(false);
    EXPECT_TRUE(settings_.setString(kLauncherSettingsKey, launcher_));
    cases[i].inject();
    const std::optional<std::string> recorded = settings_.stringForKey(kLauncherSettingsKey);
    events_.clear();

    refresh().install();

    EXPECT_THAT(events_, ElementsAreArray(cases[i].events));
    const std::optional<std::string> expectedJob[] = {std::nullopt, oldJob_, newJob_};
    EXPECT_EQ(jobFile(), expectedJob[static_cast<int>(cases[i].jobAfter)]);
    EXPECT_EQ(settings_.stringForKey(kLauncherSettingsKey), recorded);
  }
}

// Failed launchctl runs and rejected launchers reach the log with the reason; the job's
// bookkeeping goes on as if launchctl had succeeded.
TEST_F(BackgroundRefreshTest, LogsFailedLaunchctlRunsAndRejectedLaunchers) {
  const std::string domain = "gui/501";
  struct Case {
    const char* name;
    std::function<void()> inject;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"launchctl exits with 5",
       [&] { runner_.setExitStatus(5); },
       {"/bin/launchctl bootout " + domain + " " + jobPath_ + ": exit status 5",
        "/bin/launchctl bootstrap " + domain + " " + jobPath_ + ": exit status 5"}},
      {"launchctl cannot start",
       [&] { runner_.setStartFails(true); },
       {"/bin/launchctl bootout " + domain + " " + jobPath_ +
            ": cannot run /bin/launchctl: No such file or directory",
        "/bin/launchctl bootstrap " + domain + " " + jobPath_ +
            ": cannot run /bin/launchctl: No such file or directory"}},
      {"launchctl succeeds", [] {}, {}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE("case " + std::to_string(i) + ": " + cases[i].name);
    testing::RecordingLogger logger;
    runner_.setExitStatus(0);
    runner_.setStartFails(false);
    setJobState(JobState::kDifferent);
    cases[i].inject();
    LaunchdRefresh({settings_, files_, bundles_, runner_, logger, jobFolder()}).install();
    std::vector<std::string> errors;
    for (const auto& line : logger.lines()) {
      if (line.level == LogLevel::kError) errors.push_back(line.message);
    }
    EXPECT_THAT(errors, ElementsAreArray(cases[i].lines));
    EXPECT_EQ(jobFile(), newJob_);
  }

  const std::string gone = home_ + "/Gone.app/Contents/MacOS/Quorvel";
  EXPECT_FALSE(refresh().validLauncher(gone));
  EXPECT_EQ(logger_.text(),
            "launcher rejected: " + gone + ": no application bundle at " + home_ + "/Gone.app\n");
}

TEST_F(BackgroundRefreshTest, UninstallDeletesTheJobEvenWhenLaunchctlCannotStart) {
  setJobState(JobState::kDifferent);
  runner_.setStartFails(true);
  refresh().uninstall();
  EXPECT_THAT(events_, ElementsAre("bootout JOB", "remove JOB"));
  EXPECT_EQ(jobFile(), std::nullopt);
}

TEST_F(BackgroundRefreshTest, InvalidLauncherWithoutAHomeOnlyForgetsTheLauncher) {
  files_.home = "";
  EXPECT_TRUE(
      settings_.setString(kLauncherSettingsKey, home_ + "/Gone.app/Contents/MacOS/Quorvel"));
  refresh().install();
  EXPECT_FALSE(settings_.has(kLauncherSettingsKey));
  EXPECT_THAT(events_, IsEmpty());
  EXPECT_THAT(runner_.runs(), IsEmpty());
}

// A real program in place of launchctl, started by the real process runner.
TEST_F(BackgroundRefreshTest, RunsAndAwaitsARealLaunchctlProgram) {
  const std::string log = dir_.file("launchctl.log");
  const std::string script = dir_.file("launchctl");
  writeFileOrDie(script,
                 "#!/bin/sh\n"
                 "if [ -e \"$3\" ]; then state=present; else state=absent; fi\n"
                 "printf '%s|%s|%s|%s|%s\\n' \"$#\" \"$1\" \"$2\" \"$3\" \"$state\" >> '" +
                     log + "'\n");
  ASSERT_EQ(chmod(script.c_str(), 0755), 0);
  PosixProcessRunner processes;
  LaunchdRefresh real({settings_, files_, bundles_, processes, logger_, jobFolder(), script});
  setJobState(JobState::kDifferent);

  real.install();
  real.uninstall();

  const std::string domain = "gui/" + std::to_string(getuid());
  EXPECT_EQ(readFileOrDie(log), "3|bootout|" + domain + "|" + jobPath_ + "|present\n" +
                                    "3|bootstrap|" + domain + "|" + jobPath_ + "|present\n" +
                                    "3|bootout|" + domain + "|" + jobPath_ + "|present\n");
  EXPECT_EQ(jobFile(), std::nullopt);
}

TEST_F(BackgroundRefreshTest, MissingLaunchctlProgramIsIgnored) {
  PosixProcessRunner processes;
  LaunchdRefresh real({settings_, files_, bundles_, processes, logger_, jobFolder(),
                       dir_.file("no-such-launchctl")});
  real.install();
  EXPECT_EQ(jobFile(), newJob_);
  real.uninstall();
  EXPECT_EQ(jobFile(), std::nullopt);
}

}  // namespace
}  // namespace quorvel
