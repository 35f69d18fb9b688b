#include "platform/launchd/launchd_refresh.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/launchd/launch_agent_plist.h"
#include "platform/launchd/library_folders.h"
#include "platform/launchd/plist_bundles.h"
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
using ::testing::HasSubstr;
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
    runner_.setOnRun(
        [this](const ProcessRun& run) { files_.log(run.arguments.at(0), run.arguments.at(2)); });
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

  // Puts the job file in `state`.
  void setJobState(JobState state) {
    if (state == JobState::kAbsent) return;
    makeDirsOrDie(home_ + "/Library/LaunchAgents");
    writeFileOrDie(jobPath_, state == JobState::kIdentical ? newJob_ : oldJob_);
  }

  std::optional<std::string> jobFile() {
    if (!real_.fileExists(jobPath_)) return std::nullopt;
    return readFileOrDie(jobPath_);
  }

  // The job in the LaunchAgents folder of the home that files_ reports, as the macOS root
  // chooses it.
  LaunchdRefresh refresh(std::string launchctlPath = kLaunchctlPath) {
    return LaunchdRefresh({settings_, files_, bundles_, runner_, userId_, logger_, jobFolder(),
                           std::move(launchctlPath)});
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
  PlistBundles bundles_{real_};
  InMemorySettingsStore settings_;
  RecordingProcessRunner runner_;
  std::uint32_t userId_ = 501;
  testing::RecordingLogger logger_;
  std::string home_;
  std::string launcher_;
  std::string newJob_;
  std::string oldJob_;
};

// What install and uninstall do with a job that is absent, identical or different, whatever
// launchctl does, is the contract's (tests/platform/linux/background_refresh_contract_test.cc),
// for this form and the systemd one; these are what only this form does.
TEST_F(BackgroundRefreshTest, RunsLaunchctlWithExactArgumentVectorsInTheUsersGuiDomain) {
  userId_ = 4242;
  setJobState(JobState::kDifferent);
  refresh().install();
  EXPECT_THAT(runner_.runs(),
              ElementsAre(ProcessRun{"/bin/launchctl", {"bootout", "gui/4242", jobPath_}},
                          ProcessRun{"/bin/launchctl", {"bootstrap", "gui/4242", jobPath_}}));

  userId_ = 0;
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
  const std::string domain = "gui/" + std::to_string(userId_);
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
    LaunchdRefresh({settings_, files_, bundles_, runner_, userId_, logger, jobFolder()}).install();
    std::vector<std::string> errors;
    for (const auto& line : logger.lines()) {
      // What a refused load means is the refusal test's (below).
      if (line.level == LogLevel::kError && !line.message.starts_with("background refresh ")) {
        errors.push_back(line.message);
      }
    }
    EXPECT_THAT(errors, ElementsAreArray(cases[i].lines));
    EXPECT_EQ(jobFile(), newJob_);
  }

  const std::string gone = home_ + "/Gone.app/Contents/MacOS/Quorvel";
  EXPECT_FALSE(refresh().validLauncher(gone));
  EXPECT_EQ(logger_.text(),
            "launcher rejected: " + gone + ": no application bundle at " + home_ + "/Gone.app\n");
}

// launchctl as launchd answers it, verb by verb: an exit status, or kCannotStart, or kHangs.
class ScriptedLaunchctl final : public ProcessRunner {
 public:
  static constexpr int kCannotStart = -1;
  static constexpr int kHangs = -2;

  ProcessOutcome runAndWait(const std::string& program, const std::vector<std::string>& arguments,
                            double /*timeLimitSeconds*/) override {
    const std::string verb = arguments.empty() ? "" : arguments[0];
    runs.push_back(verb);
    ProcessOutcome outcome;
    const auto answer = answers.find(verb);
    const int status = answer == answers.end() ? 0 : answer->second;
    if (status == kCannotStart) {
      outcome.status = Error{"posix", 2, "cannot run " + program + ": No such file or directory"};
    } else if (status == kHangs) {
      outcome.timedOut = true;
      outcome.status = Error{"posix", 110, program + " did not end within 10 s and was ended"};
    } else {
      outcome.status = status;
    }
    return outcome;
  }

  std::map<std::string, int> answers;  // by verb; 0 when not named
  std::vector<std::string> runs;       // the verbs, in order
};

// A job that launchd refused to load (switched off under Login Items, say) is loaded again by a
// later run: at most once in a run, after asking launchd whether it has loaded the job itself
// meanwhile. Once a load has succeeded, or the job is removed, an unchanged job costs no child
// process again. Each refusal says in the log what it most likely means.
TEST_F(BackgroundRefreshTest, AJobLaunchdRefusedIsLoadedAgainByALaterRun) {
  using Answers = std::map<std::string, int>;
  constexpr int kNotLoaded = 113;  // `launchctl print` of a service that launchd does not have
  struct Step {
    const char* name;
    bool newRun;     // a new process (a new LaunchdRefresh), else the same run again
    bool uninstall;  // else install
    Answers answers;
    std::vector<std::string> runs;
    std::optional<std::string> refusedAfter;  // the record of the refusal afterwards
    const char* logged;                       // in the line that explains, or none
  };
  const std::string refused = "exit status 5";
  const std::string cannotRun = "cannot run /bin/launchctl: No such file or directory";
  const std::vector<std::vector<Step>> scenarios = {
      {
          {"first install, refused",
           true,
           false,
           {{"bootstrap", 5}},
           {"bootstrap"},
           refused,
           "Login Items"},
          {"the same run again", false, false, {{"bootstrap", 5}}, {}, refused, nullptr},
          {"next run: not loaded, refused again",
           true,
           false,
           {{"print", kNotLoaded}, {"bootstrap", 5}},
           {"print", "bootstrap"},
           refused,
           "Login Items"},
          {"the same run again", false, false, {{"bootstrap", 5}}, {}, refused, nullptr},
          {"next run: switched on, loaded",
           true,
           false,
           {{"print", kNotLoaded}},
           {"print", "bootstrap"},
           std::nullopt,
           nullptr},
          {"next run: nothing to do", true, false, {}, {}, std::nullopt, nullptr},
      },
      {
          {"launchctl cannot start",
           true,
           false,
           {{"bootstrap", ScriptedLaunchctl::kCannotStart}},
           {"bootstrap"},
           cannotRun,
           "could not be started"},
          {"next run: launchd loaded it at login",
           true,
           false,
           {},
           {"print"},
           std::nullopt,
           nullptr},
          {"next run: nothing to do", true, false, {}, {}, std::nullopt, nullptr},
      },
      {
          {"bootstrap hangs",
           true,
           false,
           {{"bootstrap", ScriptedLaunchctl::kHangs}},
           {"bootstrap"},
           "/bin/launchctl did not end within 10 s and was ended",
           "did not answer"},
          {"next run: print hangs, no bootstrap after it",
           true,
           false,
           {{"print", ScriptedLaunchctl::kHangs}},
           {"print"},
           "/bin/launchctl did not end within 10 s and was ended",
           "was ended"},
      },
      {
          {"refused with another status",
           true,
           false,
           {{"bootstrap", 78}},
           {"bootstrap"},
           "exit status 78",
           "launchd refused it"},
          {"uninstall forgets the refusal", true, true, {}, {"bootout"}, std::nullopt, nullptr},
          {"install writes and loads", true, false, {}, {"bootstrap"}, std::nullopt, nullptr},
      },
  };
  for (std::size_t s = 0; s < scenarios.size(); ++s) {
    std::filesystem::remove_all(home_ + "/Library");
    EXPECT_TRUE(settings_.removeObject(kRefreshJobRefusedKey));
    ScriptedLaunchctl launchctl;
    testing::RecordingLogger logger;
    std::optional<LaunchdRefresh> run;
    for (std::size_t i = 0; i < scenarios[s].size(); ++i) {
      const Step& step = scenarios[s][i];
      SCOPED_TRACE("scenario " + std::to_string(s) + ", step " + std::to_string(i) + ": " +
                   step.name);
      const std::size_t linesBefore = logger.lines().size();
      if (step.newRun || !run) {
        run.emplace(LaunchdRefreshServices{settings_, files_, bundles_, launchctl, userId_, logger,
                                           jobFolder()});
      }
      launchctl.answers = step.answers;
      launchctl.runs.clear();
      if (step.uninstall) {
        run->uninstall();
      } else {
        run->install();
        EXPECT_EQ(jobFile(), newJob_);
      }
      EXPECT_THAT(launchctl.runs, ElementsAreArray(step.runs));
      EXPECT_EQ(settings_.stringForKey(kRefreshJobRefusedKey), step.refusedAfter);
      std::vector<std::string> explained;
      const std::vector<testing::RecordingLogger::Line> lines = logger.lines();
      for (std::size_t l = linesBefore; l < lines.size(); ++l) {
        const testing::RecordingLogger::Line& line = lines[l];
        if (line.level == LogLevel::kError && line.message.starts_with("background refresh ")) {
          explained.push_back(line.message);
        }
      }
      if (step.logged == nullptr) {
        EXPECT_THAT(explained, IsEmpty());
      } else {
        ASSERT_EQ(explained.size(), 1u);
        EXPECT_THAT(explained[0], HasSubstr(step.logged));
        EXPECT_THAT(explained[0], HasSubstr("tried again on the next run"));
      }
    }
  }
}

// Answers what the test sets, and counts the questions.
class ScriptedJobSwitch final : public JobSwitch {
 public:
  JobSwitchAnswer ask(const std::string& jobPath) override {
    asked.push_back(jobPath);
    return answer;
  }

  JobSwitchAnswer answer{JobSwitchState::kOn, ""};
  std::vector<std::string> asked;
};

// A job that is switched off (under Login Items, or in launchd's disabled list) while its file is
// in place is seen by a run that finds the file unchanged: without any launchctl run, at most one
// question a run, and logged once per change, with where to switch it on. Switched on again, it
// is loaded (unless launchd has loaded it itself); a switch that cannot tell changes nothing.
TEST_F(BackgroundRefreshTest, AJobSwitchedOffIsSeenAndLoggedOncePerChange) {
  using Answers = std::map<std::string, int>;
  constexpr int kNotLoaded = 113;
  const JobSwitchAnswer on{JobSwitchState::kOn, ""};
  const JobSwitchAnswer offInLoginItems{JobSwitchState::kOffInLoginItems, ""};
  const JobSwitchAnswer offInLaunchd{JobSwitchState::kOffInLaunchd, ""};
  const JobSwitchAnswer unknown{JobSwitchState::kUnknown, "cannot tell"};
  struct Step {
    const char* name;
    bool newRun;
    JobSwitchAnswer answer;
    Answers launchctlAnswers;
    std::vector<std::string> runs;
    std::size_t questions;                        // to the job switch, in this step
    std::optional<std::string> switchedOffAfter;  // the record afterwards
    std::vector<std::string> logged;              // "E:" or "I:" and a part of each line
  };
  const std::vector<Step> steps = {
      {"on: nothing to do", true, on, {}, {}, 1, std::nullopt, {}},
      {"switched off under Login Items",
       true,
       offInLoginItems,
       {},
       {},
       1,
       "login-items",
       {"E:switched off under System Settings > General > Login Items"}},
      {"the same run again: not asked again", false, offInLoginItems, {}, {}, 0, "login-items", {}},
      {"next run, still off: not logged again",
       true,
       offInLoginItems,
       {},
       {},
       1,
       "login-items",
       {}},
      {"cannot tell: left as recorded", true, unknown, {}, {}, 1, "login-items", {}},
      {"now off in launchd's list: a change",
       true,
       offInLaunchd,
       {},
       {},
       1,
       "launchd",
       {"E:launchctl enable gui/501/com.tamberlo.quorvel.notification-refresh"}},
      {"switched on, not loaded: loaded",
       true,
       on,
       {{"print", kNotLoaded}},
       {"print", "bootstrap"},
       1,
       std::nullopt,
       {"I:switched on again"}},
      {"on: nothing to do again", true, on, {}, {}, 1, std::nullopt, {}},
      {"off again", true, offInLoginItems, {}, {}, 1, "login-items", {"E:Login Items"}},
      {"switched on, launchd loaded it itself",
       true,
       on,
       {},
       {"print"},
       1,
       std::nullopt,
       {"I:switched on again", "I:loaded by launchd meanwhile"}},
  };
  setJobState(JobState::kIdentical);
  ScriptedLaunchctl launchctl;
  ScriptedJobSwitch jobSwitch;
  testing::RecordingLogger logger;
  std::optional<LaunchdRefresh> run;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& step = steps[i];
    SCOPED_TRACE("step " + std::to_string(i) + ": " + step.name);
    if (step.newRun || !run) {
      run.emplace(LaunchdRefreshServices{settings_, files_, bundles_, launchctl, userId_, logger,
                                         jobFolder(), kLaunchctlPath, &jobSwitch});
    }
    const std::size_t linesBefore = logger.lines().size();
    jobSwitch.answer = step.answer;
    jobSwitch.asked.clear();
    launchctl.answers = step.launchctlAnswers;
    launchctl.runs.clear();

    run->install();

    EXPECT_EQ(jobFile(), newJob_);
    EXPECT_THAT(launchctl.runs, ElementsAreArray(step.runs));
    EXPECT_EQ(jobSwitch.asked.size(), step.questions);
    for (const std::string& asked : jobSwitch.asked) EXPECT_EQ(asked, jobPath_);
    EXPECT_EQ(settings_.stringForKey(kRefreshJobSwitchedOffKey), step.switchedOffAfter);
    EXPECT_FALSE(settings_.has(kRefreshJobRefusedKey));
    const std::vector<testing::RecordingLogger::Line> lines = logger.lines();
    ASSERT_EQ(lines.size() - linesBefore, step.logged.size());
    for (std::size_t l = 0; l < step.logged.size(); ++l) {
      const testing::RecordingLogger::Line& line = lines[linesBefore + l];
      EXPECT_EQ(line.level, step.logged[l][0] == 'E' ? LogLevel::kError : LogLevel::kInfo);
      EXPECT_THAT(line.message, HasSubstr(step.logged[l].substr(2)));
    }
  }
  // Where the person finds the job: under the name of the executable it starts.
  EXPECT_THAT(logger.text(), HasSubstr("Switch on Quorvel (listed under its application's name"));
}

// A load that launchd refuses is explained by the job switch: a job that is switched off is
// recorded as such (not as a refusal to try again every run) and is not bootstrapped while it
// stays off; one that is on is a refusal that does not blame Login Items. The switch is not asked
// about a launchctl that did not answer.
TEST_F(BackgroundRefreshTest, ARefusedLoadIsExplainedByTheJobSwitch) {
  struct Case {
    const char* name;
    JobSwitchAnswer answer;
    int bootstrap;
    std::optional<std::string> switchedOff;
    std::optional<std::string> refused;
    std::size_t questions;
    const char* logged;
    const char* notLogged;  // none: nothing in particular
  };
  const std::vector<Case> cases = {
      {"refused, switched off",
       {JobSwitchState::kOffInLoginItems, ""},
       5,
       "login-items",
       std::nullopt,
       1,
       "switched off under System Settings > General > Login Items",
       "tried again"},
      {"refused, switched on",
       {JobSwitchState::kOn, ""},
       5,
       std::nullopt,
       "exit status 5",
       1,
       "not switched off: most likely a job with its label is loaded already",
       "Login Items"},
      {"refused, cannot tell",
       {JobSwitchState::kUnknown, "no answer"},
       5,
       std::nullopt,
       "exit status 5",
       1,
       "could not be told: no answer",
       nullptr},
      {"launchctl hangs",
       {JobSwitchState::kOffInLoginItems, ""},
       ScriptedLaunchctl::kHangs,
       std::nullopt,
       "/bin/launchctl did not end within 10 s and was ended",
       0,
       "did not answer",
       nullptr},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE("case " + std::to_string(i) + ": " + cases[i].name);
    std::filesystem::remove_all(home_ + "/Library");
    ScriptedLaunchctl launchctl;
    launchctl.answers = {{"bootstrap", cases[i].bootstrap}};
    ScriptedJobSwitch jobSwitch;
    jobSwitch.answer = cases[i].answer;
    testing::RecordingLogger logger;
    LaunchdRefreshServices services{settings_, files_,      bundles_,       launchctl, userId_,
                                    logger,    jobFolder(), kLaunchctlPath, &jobSwitch};
    LaunchdRefresh(services).install();
    EXPECT_THAT(launchctl.runs, ElementsAre("bootstrap"));
    EXPECT_EQ(jobSwitch.asked.size(), cases[i].questions);
    EXPECT_EQ(settings_.stringForKey(kRefreshJobSwitchedOffKey), cases[i].switchedOff);
    EXPECT_EQ(settings_.stringForKey(kRefreshJobRefusedKey), cases[i].refused);
    EXPECT_THAT(logger.text(), HasSubstr(cases[i].logged));
    if (cases[i].notLogged != nullptr) {
      EXPECT_THAT(logger.text(), ::testing::Not(HasSubstr(cases[i].notLogged)));
    }

    // The next run finds the job unchanged: switched off, it is left alone.
    if (cases[i].switchedOff) {
      launchctl.runs.clear();
      LaunchdRefresh(services).install();
      EXPECT_THAT(launchctl.runs, IsEmpty());
    }
    LaunchdRefresh(services).uninstall();
    EXPECT_FALSE(settings_.has(kRefreshJobSwitchedOffKey));
    EXPECT_FALSE(settings_.has(kRefreshJobRefusedKey));
  }
}

// The refusal that the last load recorded is what inspect reports, with the job as it is; the
// record is only read.
TEST_F(BackgroundRefreshTest, InspectReportsTheRecordedRefusal) {
  setJobState(JobState::kIdentical);
  EXPECT_EQ(refresh().inspect(launcher_).refused, std::nullopt);
  ASSERT_TRUE(settings_.setString(kRefreshJobRefusedKey, "exit status 5"));
  const RefreshJobInspection inspection = refresh().inspect(launcher_);
  EXPECT_EQ(inspection.refused, "exit status 5");
  EXPECT_TRUE(inspection.installed && inspection.current);
  EXPECT_EQ(settings_.stringForKey(kRefreshJobRefusedKey), "exit status 5");
  EXPECT_THAT(runner_.runs(), IsEmpty());
}

// inspect asks the job switch about a job file in place; when it cannot tell, the switch the last
// run recorded stands. Nothing is written.
TEST_F(BackgroundRefreshTest, InspectReportsAJobSwitchedOff) {
  struct Case {
    const char* name;
    bool installed;
    JobSwitchState state;
    std::optional<std::string> recorded;
    const char* where;  // none: not switched off
  };
  const std::vector<Case> cases = {
      {"on", true, JobSwitchState::kOn, std::nullopt, nullptr},
      {"on, though recorded off", true, JobSwitchState::kOn, "login-items", nullptr},
      {"off under Login Items", true, JobSwitchState::kOffInLoginItems, std::nullopt,
       "Login Items"},
      {"off in launchd", true, JobSwitchState::kOffInLaunchd, std::nullopt, "launchd's list"},
      {"cannot tell, recorded off", true, JobSwitchState::kUnknown, "login-items", "Login Items"},
      {"cannot tell, nothing recorded", true, JobSwitchState::kUnknown, std::nullopt, nullptr},
      {"no job file", false, JobSwitchState::kOffInLoginItems, "login-items", nullptr},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE("case " + std::to_string(i) + ": " + cases[i].name);
    std::filesystem::remove_all(home_ + "/Library");
    setJobState(cases[i].installed ? JobState::kIdentical : JobState::kAbsent);
    if (cases[i].recorded) {
      ASSERT_TRUE(settings_.setString(kRefreshJobSwitchedOffKey, *cases[i].recorded));
    } else {
      ASSERT_TRUE(settings_.removeObject(kRefreshJobSwitchedOffKey));
    }
    ScriptedJobSwitch jobSwitch;
    jobSwitch.answer = {cases[i].state, "cannot tell"};
    const RefreshJobInspection inspection =
        LaunchdRefresh({settings_, files_, bundles_, runner_, userId_, logger_, jobFolder(),
                        kLaunchctlPath, &jobSwitch})
            .inspect(launcher_);
    if (cases[i].where == nullptr) {
      EXPECT_EQ(inspection.switchedOff, std::nullopt);
    } else {
      ASSERT_TRUE(inspection.switchedOff.has_value());
      EXPECT_THAT(inspection.switchedOff->where, HasSubstr(cases[i].where));
      EXPECT_THAT(inspection.switchedOff->fix, HasSubstr("the next synchronize loads the job"));
    }
    EXPECT_EQ(settings_.stringForKey(kRefreshJobSwitchedOffKey), cases[i].recorded);
  }
  EXPECT_THAT(runner_.runs(), IsEmpty());
  EXPECT_THAT(events_, IsEmpty());
}

// A launcher inside a temporary App Translocation copy is refused with an error that says so,
// while any other rejected launcher is an informational line; what is recorded stays.
TEST_F(BackgroundRefreshTest, ATranslocatedLauncherIsRefusedWithAnError) {
  const std::string translocated =
      writeHostBundle(home_ + "/private/var/folders/xy/T/AppTranslocation/0F1E2D3C/d/Host.app");
  const ErrorOr<std::string> launcher = refresh().validLauncher(translocated);
  ASSERT_FALSE(launcher);
  EXPECT_THAT(launcher.error().description, HasSubstr("App Translocation"));
  ASSERT_EQ(logger_.lines().size(), 1u);
  EXPECT_EQ(logger_.lines()[0].level, LogLevel::kError);
  EXPECT_THAT(logger_.lines()[0].message, HasSubstr("launcher refused: " + translocated +
                                                    ": the application runs from a "
                                                    "temporary copy"));
  EXPECT_THAT(logger_.lines()[0].message, HasSubstr("keeps the launcher recorded before"));
  EXPECT_EQ(settings_.stringForKey(kLauncherSettingsKey), launcher_);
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
  LaunchdRefresh real(
      {settings_, files_, bundles_, processes, userId_, logger_, jobFolder(), script});
  setJobState(JobState::kDifferent);

  real.install();
  real.uninstall();

  const std::string domain = "gui/" + std::to_string(userId_);
  EXPECT_EQ(readFileOrDie(log), "3|bootout|" + domain + "|" + jobPath_ + "|present\n" +
                                    "3|bootstrap|" + domain + "|" + jobPath_ + "|present\n" +
                                    "3|bootout|" + domain + "|" + jobPath_ + "|present\n");
  EXPECT_EQ(jobFile(), std::nullopt);
}

TEST_F(BackgroundRefreshTest, MissingLaunchctlProgramIsIgnored) {
  PosixProcessRunner processes;
  LaunchdRefresh real({settings_, files_, bundles_, processes, userId_, logger_, jobFolder(),
                       dir_.file("no-such-launchctl")});
  real.install();
  EXPECT_EQ(jobFile(), newJob_);
  real.uninstall();
  EXPECT_EQ(jobFile(), std::nullopt);
}

}  // namespace
}  // namespace quorvel
