#include "refresh/background_refresh.h"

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

#include "platform/posix/bundles_posix.h"
#include "platform/posix/file_system_posix.h"
#include "platform/posix/process_runner_posix.h"
#include "refresh/launch_agent_plist.h"
#include "tests/support/fakes.h"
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

// ---- The job file's bytes ----

TEST(LaunchAgentPropertyListTest, MatchesTheGoldenFiles) {
  struct Case {
    std::string launcher;
    const char* golden;
  };
  const std::vector<Case> cases = {
      {"/Applications/Quorvel.app/Contents/MacOS/Quorvel", "plain.plist"},
      {"/Users/zoë/R&D <tools>/x</string><key>RunAtLoad</key><true/>/Quorvel.app/Contents/MacOS/"
       "Quorvel",
       "escaped.plist"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE("case " + std::to_string(i) + ": " + cases[i].golden);
    const std::string golden =
        readFileOrDie(std::string(QUORVEL_TEST_DATA_DIR "/launch_agent/") + cases[i].golden);
    EXPECT_EQ(launchAgentPropertyList(cases[i].launcher), golden);
  }
}

// Parses the job with libplist and checks it holds exactly the five entries of the job.
void expectJobFor(const std::string& bytes, const std::string& launcher) {
  plist_t root = nullptr;
  plist_from_xml(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &root);
  ASSERT_NE(root, nullptr);
  ASSERT_EQ(plist_get_node_type(root), PLIST_DICT);
  EXPECT_EQ(plist_dict_get_size(root), 5u);
  auto text = [](plist_t node) {
    std::uint64_t length = 0;
    const char* value = node && plist_get_node_type(node) == PLIST_STRING
                            ? plist_get_string_ptr(node, &length)
                            : nullptr;
    return value ? std::string(value, length) : std::string("<not a string>");
  };
  EXPECT_EQ(text(plist_dict_get_item(root, "Label")), kRefreshJobLabel);
  EXPECT_EQ(text(plist_dict_get_item(root, "ProcessType")), "Background");
  plist_t interval = plist_dict_get_item(root, "StartInterval");
  ASSERT_EQ(plist_get_node_type(interval), PLIST_UINT);
  std::uint64_t seconds = 0;
  plist_get_uint_val(interval, &seconds);
  EXPECT_EQ(seconds, 900u);
  plist_t lowPriority = plist_dict_get_item(root, "LowPriorityIO");
  ASSERT_EQ(plist_get_node_type(lowPriority), PLIST_BOOLEAN);
  std::uint8_t flag = 0;
  plist_get_bool_val(lowPriority, &flag);
  EXPECT_TRUE(flag);
  plist_t arguments = plist_dict_get_item(root, "ProgramArguments");
  ASSERT_EQ(plist_get_node_type(arguments), PLIST_ARRAY);
  ASSERT_EQ(plist_array_get_size(arguments), 2u);
  EXPECT_EQ(text(plist_array_get_item(arguments, 0)), launcher);
  EXPECT_EQ(text(plist_array_get_item(arguments, 1)), "--refresh-notifications");
  plist_free(root);
}

TEST(LaunchAgentPropertyListTest, AnyPathStaysTheFirstProgramArgumentAndAddsNoKeys) {
  const std::vector<std::string> launchers = {
      "/Applications/Quorvel.app/Contents/MacOS/Quorvel",
      "/a/</string></array><key>RunAtLoad</key><true/><key>X</key><array><string>/b",
      "/a/]]>&amp;&#38;&lt;'\"/Quorvel",
      "/a/<!-- x -->/<![CDATA[y]]>/Quorvel",
      "/Users/Zoë/日本語/🙂/Quorvel",
      "/a/tab\there/line\nfeed/Quorvel",
  };
  for (std::size_t i = 0; i < launchers.size(); ++i) {
    SCOPED_TRACE("case " + std::to_string(i) + ": " + launchers[i]);
    const std::optional<std::string> job = launchAgentPropertyList(launchers[i]);
    ASSERT_TRUE(job.has_value());
    expectJobFor(*job, launchers[i]);
    EXPECT_EQ(launchAgentPropertyList(launchers[i]), job) << "not stable";
  }
}

TEST(LaunchAgentPropertyListTest, PathsThatXmlCannotCarryCannotBeSerialised) {
  const std::vector<std::string> launchers = {
      std::string("/a/\0/Quorvel", 12),
      "/a/\x01/Quorvel",
      "/a/\x1b[31m/Quorvel",
      "/a/\x1f/Quorvel",
      "/a/\xff/Quorvel",          // not UTF-8
      "/a/\xc3/Quorvel",          // truncated sequence
      "/a/\xc0\xaf/Quorvel",      // overlong "/"
      "/a/\xed\xa0\x80/Quorvel",  // surrogate
      "/a/\xef\xbf\xbe/Quorvel",  // U+FFFE
      "/a/\xef\xbf\xbf/Quorvel",  // U+FFFF
  };
  for (std::size_t i = 0; i < launchers.size(); ++i) {
    EXPECT_EQ(launchAgentPropertyList(launchers[i]), std::nullopt) << "case " << i;
  }
}

// ---- Installing and removing the job ----

// The real file system under a chosen home, logging every change it makes and failing on
// request.
class RecordingFileSystem final : public FileSystem {
 public:
  RecordingFileSystem(std::vector<std::string>& events, std::string& jobPath)
      : events_(events), jobPath_(jobPath) {}

  std::string home;
  bool failRead = false;
  bool failWrite = false;
  bool failCreateDirectories = false;

  std::string currentDirectory() override { return real_.currentDirectory(); }
  std::string homeDirectory() override { return home; }
  ErrorOr<std::string> readFile(const std::string& path) override {
    if (failRead) return Error{"test", 5, "injected read failure"};
    return real_.readFile(path);
  }
  Status writeFileAtomically(const std::string& path, std::string_view bytes,
                             WriteDurability durability) override {
    log("write", path);
    if (failWrite) return Error{"test", 28, "injected write failure"};
    return real_.writeFileAtomically(path, bytes, durability);
  }
  bool fileExists(const std::string& path) override { return real_.fileExists(path); }
  bool isExecutableFile(const std::string& path) override { return real_.isExecutableFile(path); }
  Status createDirectories(const std::string& path) override {
    log("mkdir", path);
    if (failCreateDirectories) return Error{"test", 13, "injected mkdir failure"};
    return real_.createDirectories(path);
  }
  Status removeItem(const std::string& path) override {
    log("remove", path);
    return real_.removeItem(path);
  }
  std::string resolveSymlinks(const std::string& path) override {
    return real_.resolveSymlinks(path);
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
    settings_.setString(kLauncherSettingsKey, launcher_);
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

  BackgroundRefreshServices services() { return {settings_, files_, bundles_, runner_}; }

  TempDir dir_;
  PosixFileSystem real_;
  std::vector<std::string> events_;
  std::string jobPath_;
  RecordingFileSystem files_{events_, jobPath_};
  PosixBundles bundles_{real_};
  InMemorySettingsStore settings_;
  RecordingProcessRunner runner_;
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
    settings_.setString(kLauncherSettingsKey, launcher_);
    setJobState(c.state);
    const std::optional<std::string> before = jobFile();
    struct stat statBefore {};
    stat(jobPath_.c_str(), &statBefore);

    switch (c.action) {
      case Action::kInstallValid:
        installBackgroundRefresh(services());
        break;
      case Action::kInstallMissing:
        settings_.removeObject(kLauncherSettingsKey);
        installBackgroundRefresh(services());
        break;
      case Action::kInstallInvalid:
        settings_.setString(kLauncherSettingsKey, home_ + "/Gone.app/Contents/MacOS/Quorvel");
        installBackgroundRefresh(services());
        break;
      case Action::kUninstall:
        uninstallBackgroundRefresh(services());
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
      EXPECT_EQ(statAfter.st_mtim.tv_sec, statBefore.st_mtim.tv_sec);
      EXPECT_EQ(statAfter.st_ino, statBefore.st_ino);
    }
  }
}

TEST_F(BackgroundRefreshTest, RunsLaunchctlWithExactArgumentVectorsInTheUsersGuiDomain) {
  runner_.setRealUserId(4242);
  setJobState(JobState::kDifferent);
  installBackgroundRefresh(services());
  EXPECT_THAT(runner_.runs(),
              ElementsAre(ProcessRun{"/bin/launchctl", {"bootout", "gui/4242", jobPath_}},
                          ProcessRun{"/bin/launchctl", {"bootstrap", "gui/4242", jobPath_}}));

  BackgroundRefreshServices custom = services();
  custom.launchctlPath = "/opt/launchctl";
  runner_.setRealUserId(0);
  uninstallBackgroundRefresh(custom);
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
    settings_.setString(kLauncherSettingsKey, recorded[i]);
    installBackgroundRefresh(services());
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
    installBackgroundRefresh(services());
    EXPECT_THAT(events_, ElementsAreArray({"mkdir ~/Library/LaunchAgents", "bootout JOB",
                                           "remove JOB", "write JOB", "bootstrap JOB"}));
    EXPECT_EQ(jobFile(), newJob_);
  }
}

TEST_F(BackgroundRefreshTest, AbsorbsEveryFailureAndStopsWhereTheJobNeedsIt) {
  const std::string unserialisable = writeHostBundle(home_ + "/Applications/Bad\x01.app");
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
      {"launcher path that cannot be serialised",
       JobState::kDifferent,
       [&] { settings_.setString(kLauncherSettingsKey, unserialisable); },
       {},
       Job::kOld},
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
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE("case " + std::to_string(i) + ": " + cases[i].name);
    std::filesystem::remove_all(home_ + "/Library");
    setJobState(cases[i].state);
    files_.home = home_;
    files_.failRead = files_.failWrite = files_.failCreateDirectories = false;
    runner_.setStartFails(false);
    settings_.setString(kLauncherSettingsKey, launcher_);
    cases[i].inject();
    const std::optional<std::string> recorded = settings_.stringForKey(kLauncherSettingsKey);
    events_.clear();

    installBackgroundRefresh(services());

    EXPECT_THAT(events_, ElementsAreArray(cases[i].events));
    const std::optional<std::string> expectedJob[] = {std::nullopt, oldJob_, newJob_};
    EXPECT_EQ(jobFile(), expectedJob[static_cast<int>(cases[i].jobAfter)]);
    EXPECT_EQ(settings_.stringForKey(kLauncherSettingsKey), recorded);
  }
}

TEST_F(BackgroundRefreshTest, UninstallDeletesTheJobEvenWhenLaunchctlCannotStart) {
  setJobState(JobState::kDifferent);
  runner_.setStartFails(true);
  uninstallBackgroundRefresh(services());
  EXPECT_THAT(events_, ElementsAre("bootout JOB", "remove JOB"));
  EXPECT_EQ(jobFile(), std::nullopt);
}

TEST_F(BackgroundRefreshTest, InvalidLauncherWithoutAHomeOnlyForgetsTheLauncher) {
  files_.home = "";
  settings_.setString(kLauncherSettingsKey, home_ + "/Gone.app/Contents/MacOS/Quorvel");
  installBackgroundRefresh(services());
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
  BackgroundRefreshServices real{settings_, files_, bundles_, processes, script};
  setJobState(JobState::kDifferent);

  installBackgroundRefresh(real);
  uninstallBackgroundRefresh(real);

  const std::string domain = "gui/" + std::to_string(getuid());
  EXPECT_EQ(readFileOrDie(log), "3|bootout|" + domain + "|" + jobPath_ + "|present\n" +
                                    "3|bootstrap|" + domain + "|" + jobPath_ + "|present\n" +
                                    "3|bootout|" + domain + "|" + jobPath_ + "|present\n");
  EXPECT_EQ(jobFile(), std::nullopt);
}

TEST_F(BackgroundRefreshTest, MissingLaunchctlProgramIsIgnored) {
  PosixProcessRunner processes;
  BackgroundRefreshServices real{settings_, files_, bundles_, processes,
                                 dir_.file("no-such-launchctl")};
  installBackgroundRefresh(real);
  EXPECT_EQ(jobFile(), newJob_);
  uninstallBackgroundRefresh(real);
  EXPECT_EQ(jobFile(), std::nullopt);
}

}  // namespace
}  // namespace quorvel
