/*
 * Tests the systemd form of background refresh: SystemdRefresh checks the recorded launcher
 * against a desktop entry, writes a user timer and service unit for it, runs systemctl to reload
 * and enable or disable them, and logs every failure instead of passing it on. The fixture keeps
 * files in memory behind a fault injector and pairs them with a settings store holding the
 * launcher key, a recording process runner and a recording logger. Each systemctl run is noted
 * into the file system's own log, so file changes and runs form one ordered stream. Each test
 * resets its state, clears that log, calls install or uninstall, and then compares the filtered
 * events, the unit contents, the key and the log lines.
 */
#include "platform/linux/systemd_refresh.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/systemd_units.h"
#include "refresh/launcher.h"
#include "tests/support/fakes.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/in_memory_file_system.h"

namespace quorvel {
namespace {

using ::quorvel::testing::InMemorySettingsStore;
using ::quorvel::testing::ProcessRun;
using ::quorvel::testing::RecordingLogger;
using ::quorvel::testing::RecordingProcessRunner;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// The launcher recorded in settings and the program the desktop entry's Exec line starts, so it is
// the one launcher that passes the check.
constexpr const char* kHost = "/opt/quorvel/quorvel";
constexpr const char* kUnits = "/home/user/.config/systemd/user";
// The two unit paths under kUnits; the tests write them directly to set up a state and read them
// back to check it.
constexpr const char* kTimer =
    "/home/user/.config/systemd/user/com.tamberlo.quorvel.notification-refresh.timer";
constexpr const char* kService =
    "/home/user/.config/systemd/user/com.tamberlo.quorvel.notification-refresh.service";
// The entry validLauncher reads: its Exec names kHost, so any other path is rejected, and a read
// fault here leaves the launcher unchecked.
constexpr const char* kEntry = "/usr/share/applications/com.tamberlo.quorvel.desktop";

// kAbsent writes nothing, kIdentical writes the units install would make for kHost, kDifferent
// writes those made for /opt/old/quorvel, and kTimerOnly writes only that old timer.
enum class UnitState { kAbsent, kIdentical, kDifferent, kTimerOnly };

// Files in memory with the host's desktop entry and a systemctl on the search path; the runs of
// systemctl go into the file system's log, so the order of changes and runs shows.
class SystemdRefreshTest : public ::testing::Test {
 protected:
  void SetUp() override {
    memory_.addFile(kHost, "#!/bin/sh\n", true);
    // A second host exists only so that its units can serve as the different ones.
    memory_.addFile("/opt/old/quorvel", "#!/bin/sh\n", true);
    memory_.addFile("/usr/bin/systemctl", "#!/bin/sh\n", true);
    memory_.addFile(kEntry, "[Desktop Entry]\nType=Application\nExec=/opt/quorvel/quorvel %U\n");
    // The expected unit texts; the tests compare files byte for byte against these two pairs.
    newUnits_ = refreshUnitFiles(kHost).value();
    oldUnits_ = refreshUnitFiles("/opt/old/quorvel").value();
    // The key starts out recorded as kHost, so install takes the write path unless a test removes
    // or changes it.
    EXPECT_TRUE(settings_.setString(kLauncherSettingsKey, kHost));
    // A run is noted as "run <program> <arguments>", for example "run /usr/bin/systemctl --user
    // daemon-reload", between the file system's own entries.
    runner_.setOnRun([this](const ProcessRun& run) {
      std::string line = "run " + run.program;
      for (const std::string& argument : run.arguments) line += " " + argument;
      memory_.note(line);
    });
  }

  // Each call builds a new SystemdRefresh over the fixture's parts; the entry folders and the
  // search path are tried in the given order, and an empty systemctlPath means systemctl is looked
  // up on the search path.
  SystemdRefresh refresh(std::optional<std::string> systemctlPath = std::nullopt) {
    return SystemdRefresh({settings_,
                           files_,
                           runner_,
                           logger_,
                           std::string(kUnits),
                           {"/home/user/.local/share/applications", "/usr/share/applications"},
                           {"/usr/local/bin", "/usr/bin"},
                           std::move(systemctlPath)});
  }

  // Adds files without removing any, so callers that need a clean start remove both units first.
  void setUnits(UnitState state) {
    if (state == UnitState::kAbsent) return;
    const SystemdUnitFiles& units = state == UnitState::kIdentical ? newUnits_ : oldUnits_;
    memory_.addFile(kTimer, units.timer);
    if (state != UnitState::kTimerOnly) memory_.addFile(kService, units.service);
  }

  // The changes and runs, without the questions ("read", "exists", "resolve", ...).
  std::vector<std::string> events() const {
    // Each line is checked against the four verbs; because a line starts with at most one of them,
    // it is pushed at most once.
    std::vector<std::string> out;
    for (const std::string& line : memory_.log()) {
      for (const char* verb : {"write ", "remove ", "mkdir ", "run "}) {
        if (line.starts_with(verb)) out.push_back(line);
      }
    }
    return out;
  }

  testing::InMemoryFileSystem memory_;
  // SystemdRefresh is given files_, so faults injected there reach the code under test, while the
  // test sets up and inspects memory_ directly.
  testing::FaultyFileSystem files_{memory_};
  InMemorySettingsStore settings_;
  RecordingProcessRunner runner_;
  RecordingLogger logger_;
  SystemdUnitFiles newUnits_;
  SystemdUnitFiles oldUnits_;
};

// A job of which only the timer is left (its service was removed by hand) is no job install
// would write: a valid launcher writes both units again, and without one the timer goes. What
// install and uninstall do with a job that is absent, identical or different is the contract's
// (background_refresh_contract_test.cc), for this form and the launchd one.
TEST_F(SystemdRefreshTest, AJobWithOnlyItsTimerLeftIsWrittenAgainOrRemoved) {
  // When rewriting: the folder is made first, then the service is written before the timer, then
  // systemd reloads before the timer is enabled.
  const std::vector<std::string> write = {
      std::string("mkdir ") + kUnits, std::string("write ") + kService,
      std::string("write ") + kTimer, "run /usr/bin/systemctl --user daemon-reload",
      "run /usr/bin/systemctl --user enable --now com.tamberlo.quorvel.notification-refresh.timer"};
  // Only the timer exists, so only it is removed; disable comes before the reload.
  const std::vector<std::string> removeTimer = {
      std::string("remove ") + kTimer,
      "run /usr/bin/systemctl --user disable --now com.tamberlo.quorvel.notification-refresh.timer",
      "run /usr/bin/systemctl --user daemon-reload"};
  struct Case {
    bool launcherRecorded;
    std::vector<std::string> events;
    bool unitsAfter;  // the new units afterwards, else none
  };
  // The cases run in order: the first keeps the key and rewrites both units, and the second
  // removes the key and expects only the lone timer to be removed.
  const Case cases[] = {{true, write, true}, {false, removeTimer, false}};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE("case " + std::to_string(i));
    const Case& c = cases[i];
    (void)memory_.removeItem(kTimer);
    (void)memory_.removeItem(kService);
    // The key is removed only for the second case; the first case never changed it.
    if (!c.launcherRecorded) {
      EXPECT_TRUE(settings_.removeObject(kLauncherSettingsKey));
    }
    // Unit files left by the previous case were removed just above, so only the old timer exists
    // now.
    setUnits(UnitState::kTimerOnly);
    // Clearing here keeps setup writes out of the compared events.
    memory_.clearLog();

    refresh().install();

    EXPECT_THAT(events(), ElementsAreArray(c.events));
    EXPECT_EQ(memory_.contents(kService),
              c.unitsAfter ? std::optional(newUnits_.service) : std::nullopt);
    EXPECT_EQ(memory_.contents(kTimer),
              c.unitsAfter ? std::optional(newUnits_.timer) : std::nullopt);
    // Install leaves the key as it found it in both cases.
    EXPECT_EQ(settings_.has(kLauncherSettingsKey), c.launcherRecorded);
  }
}

TEST_F(SystemdRefreshTest, AnyByteChangeInEitherUnitMakesInstallRewriteBoth) {
  // Each entry overwrites one unit: an added trailing newline, a dropped first byte, one changed
  // digit in the timer, and an empty timer.
  const std::vector<std::pair<const char*, std::string>> onDisk = {
      {kService, newUnits_.service + "\n"},
      {kService, newUnits_.service.substr(1)},
      {kTimer, std::string(newUnits_.timer).replace(newUnits_.timer.find("900"), 3, "901")},
      {kTimer, ""},
  };
  for (std::size_t i = 0; i < onDisk.size(); ++i) {
    SCOPED_TRACE("case " + std::to_string(i));
    // Both units are first made identical, and then one is overwritten with the changed bytes
    // below.
    setUnits(UnitState::kIdentical);
    memory_.addFile(onDisk[i].first, onDisk[i].second);
    memory_.clearLog();
    refresh().install();
    EXPECT_THAT(events(), ::testing::Contains(std::string("write ") + kService));
    EXPECT_THAT(events(), ::testing::Contains(std::string("write ") + kTimer));
    EXPECT_EQ(memory_.contents(kService), newUnits_.service);
    EXPECT_EQ(memory_.contents(kTimer), newUnits_.timer);
  }
}

// With /usr/bin/systemctl gone, the only systemctl is one added after the object is built, in the
// first search folder.
TEST_F(SystemdRefreshTest, SystemctlIsFoundOnTheSearchPathWhenNeededOrGivenAsAParameter) {
  (void)memory_.removeItem("/usr/bin/systemctl");
  SystemdRefresh onPath = refresh();
  // Installed after the refresh was made: looked up at run time.
  memory_.addFile("/usr/local/bin/systemctl", "#!/bin/sh\n", true);
  onPath.install();
  // The first run uses that later file, so the lookup happens at install time, not at
  // construction.
  EXPECT_EQ(runner_.runs().at(0).program, "/usr/local/bin/systemctl");

  // With an explicit path no lookup is made; uninstall disables first, so its last run is the
  // reload.
  refresh("/opt/systemd/systemctl").uninstall();
  EXPECT_EQ(runner_.runs().back(),
            (ProcessRun{"/opt/systemd/systemctl", {"--user", "daemon-reload"}}));
}

// Without systemctl nothing is written, so that a later install, with systemd there, writes and
// enables the units; files left from before are still removed.
TEST_F(SystemdRefreshTest, WithoutSystemctlNoUnitIsWrittenButOldOnesAreRemoved) {
  (void)memory_.removeItem("/usr/bin/systemctl");
  memory_.clearLog();
  refresh().install();
  // No mkdir, write or run happens at all.
  EXPECT_THAT(events(), IsEmpty());
  EXPECT_EQ(logger_.text(), "systemctl is not on the search path: no background refresh\n");

  // Uninstall without systemctl still removes the timer and then the service, and it runs nothing.
  setUnits(UnitState::kDifferent);
  memory_.clearLog();
  refresh().uninstall();
  EXPECT_THAT(events(),
              ElementsAre(std::string("remove ") + kTimer, std::string("remove ") + kService));
}

TEST_F(SystemdRefreshTest, AbsorbsAndLogsEveryFailure) {
  using Call = testing::FaultyFileSystem::Call;
  struct Case {
    const char* name;
    std::function<void()> inject;
    bool unitsAfter;  // the new units afterwards, else the old ones
    std::vector<std::string> errors;
  };
  // Exit status 1 and a failed start are each logged per run, followed by the summary; a service
  // write failing with errno 28 stops the timer from being written, so the old units stay; a read
  // failing with errno 5 makes units count as different, so they are rewritten with no error
  // logged; a mkdir failing with errno 13 logs no error, and the units are still written.
  const std::vector<Case> cases = {
      {"systemctl exits with 1",
       [&] { runner_.setExitStatus(1); },
       true,
       {"/usr/bin/systemctl --user daemon-reload: exit status 1",
        "/usr/bin/systemctl --user enable --now "
        "com.tamberlo.quorvel.notification-refresh.timer: exit status 1",
        std::string("background refresh units written, but systemctl failed: the timer may not be "
                    "enabled: ") +
            kTimer}},
      {"systemctl cannot start",
       [&] { runner_.setStartFails(true); },
       true,
       {"/usr/bin/systemctl --user daemon-reload: cannot run /usr/bin/systemctl: No such file or "
        "directory",
        "/usr/bin/systemctl --user enable --now com.tamberlo.quorvel.notification-refresh.timer: "
        "cannot run /usr/bin/systemctl: No such file or directory",
        std::string("background refresh units written, but systemctl failed: the timer may not be "
                    "enabled: ") +
            kTimer}},
      {"service cannot be written",
       [&] { files_.failWhen(Call::kWriteFileAtomically, ".service", 28); },
       false,
       {std::string("cannot write ") + kService + ": No space left on device"}},
      {"unreadable units count as different",
       [&] { files_.failWhen(Call::kReadFile, kUnits, 5); },
       true,
       {}},
      {"folder cannot be made",
       [&] { files_.failWhen(Call::kCreateDirectories, kUnits, 13); },
       true,
       {}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE("case " + std::to_string(i) + ": " + cases[i].name);
    // A fresh logger per case means only this case's errors are compared.
    RecordingLogger logger;
    files_.clearFaults();
    runner_.setExitStatus(0);
    runner_.setStartFails(false);
    setUnits(UnitState::kDifferent);
    cases[i].inject();
    // No systemctlPath is given, so systemctl is found in /usr/bin.
    SystemdRefresh({settings_,
                    files_,
                    runner_,
                    logger,
                    std::string(kUnits),
                    {"/usr/share/applications"},
                    {"/usr/bin"}})
        .install();
    std::vector<std::string> errors;
    for (const auto& line : logger.lines()) {
      if (line.level == LogLevel::kError) errors.push_back(line.message);
    }
    EXPECT_THAT(errors, ElementsAreArray(cases[i].errors));
    const SystemdUnitFiles& expected = cases[i].unitsAfter ? newUnits_ : oldUnits_;
    EXPECT_EQ(memory_.contents(kService), expected.service);
    EXPECT_EQ(memory_.contents(kTimer), expected.timer);
    // No failure touches the recorded launcher.
    EXPECT_EQ(settings_.stringForKey(kLauncherSettingsKey), kHost);
  }
}

// What systemctl printed goes to the log, never to the agent's own streams, and "installed" is
// said only when every systemctl run succeeded. A systemctl that hangs is ended at its time limit
// and no further run follows it; the units it would have loaded are written, the ones it would
// have forgotten are already gone.
TEST_F(SystemdRefreshTest, LogsWhatSystemctlPrintedAndSaysInstalledOnlyWhenItSucceeded) {
  const std::string enable =
      "/usr/bin/systemctl --user enable --now com.tamberlo.quorvel.notification-refresh.timer";
  const std::string disable =
      "/usr/bin/systemctl --user disable --now com.tamberlo.quorvel.notification-refresh.timer";
  const std::string reload = "/usr/bin/systemctl --user daemon-reload";
  struct Case {
    const char* name;
    bool install;
    int exitStatus;
    bool hangs;
    std::string output;
    // Index 0 is "--user" in every run, so the comparison starts after it.
    std::vector<std::string> runs;  // the argument lists after "--user", joined by spaces
    std::vector<std::pair<LogLevel, std::string>> lines;
  };
  const std::string installed = std::string("background refresh installed: ") + kTimer;
  const std::string removed = std::string("background refresh removed: ") + kTimer;
  const std::string notEnabled =
      std::string(
          "background refresh units written, but systemctl failed: the timer may not be "
          "enabled: ") +
      kTimer;
  // The third case shows how output is shortened: the trailing newline is cut, CRLF and blank
  // lines are dropped, and the remaining lines are joined with " | ". Output from a successful run
  // is logged at info with the command in front. A hang ends the sequence after the first run;
  // after install it gives a distinct summary, while after uninstall "removed" is still said.
  const std::vector<Case> cases = {
      {"install, silent",
       true,
       0,
       false,
       "",
       {"daemon-reload", "enable --now com.tamberlo.quorvel.notification-refresh.timer"},
       {{LogLevel::kInfo, installed}}},
      {"install, prints on success",
       true,
       0,
       false,
       "Created symlink a \xE2\x86\x92 b.\n",
       {"daemon-reload", "enable --now com.tamberlo.quorvel.notification-refresh.timer"},
       {{LogLevel::kInfo, reload + ": Created symlink a \xE2\x86\x92 b."},
        {LogLevel::kInfo, enable + ": Created symlink a \xE2\x86\x92 b."},
        {LogLevel::kInfo, installed}}},
      {"install, no user manager",
       true,
       1,
       false,
       "Failed to connect to bus: No medium found\r\nsecond line\n\n",
       {"daemon-reload", "enable --now com.tamberlo.quorvel.notification-refresh.timer"},
       {{LogLevel::kError,
         reload + ": exit status 1; it printed: Failed to connect to bus: No medium found | "
                  "second line"},
        {LogLevel::kError,
         enable + ": exit status 1; it printed: Failed to connect to bus: No medium found | "
                  "second line"},
        {LogLevel::kError, notEnabled}}},
      {"install, hangs",
       true,
       0,
       true,
       "",
       {"daemon-reload"},
       {{LogLevel::kError, reload + ": /usr/bin/systemctl did not end within 10 s and was ended"},
        {LogLevel::kError,
         std::string("background refresh units written, but systemctl did not answer: the timer "
                     "may not be enabled: ") +
             kTimer}}},
      {"uninstall, prints",
       false,
       0,
       false,
       "Removed x.\n",
       {"disable --now com.tamberlo.quorvel.notification-refresh.timer", "daemon-reload"},
       {{LogLevel::kInfo, disable + ": Removed x."},
        {LogLevel::kInfo, reload + ": Removed x."},
        {LogLevel::kInfo, removed}}},
      {"uninstall, hangs",
       false,
       0,
       true,
       "",
       {"disable --now com.tamberlo.quorvel.notification-refresh.timer"},
       {{LogLevel::kError, disable + ": /usr/bin/systemctl did not end within 10 s and was ended"},
        {LogLevel::kInfo, removed}}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE("case " + std::to_string(i) + ": " + c.name);
    // A new runner and logger per case keep the runs and lines to this case alone.
    RecordingProcessRunner runner;
    RecordingLogger logger;
    runner.setExitStatus(c.exitStatus);
    runner.setTimesOut(c.hangs);
    runner.setOutput(c.output);
    (void)memory_.removeItem(kTimer);
    (void)memory_.removeItem(kService);
    // Install starts from different units so that it writes; uninstall starts from identical ones
    // so that there is something to remove.
    setUnits(c.install ? UnitState::kDifferent : UnitState::kIdentical);
    SystemdRefresh refresh({settings_,
                            files_,
                            runner,
                            logger,
                            std::string(kUnits),
                            {"/usr/share/applications"},
                            {"/usr/bin"}});
    c.install ? refresh.install() : refresh.uninstall();

    std::vector<std::string> runs;
    for (const ProcessRun& run : runner.runs()) {
      std::string line;
      // Joins the arguments from index 1 with single spaces, for example "enable --now <timer>".
      for (std::size_t a = 1; a < run.arguments.size(); ++a) {
        line += (a > 1 ? " " : "") + run.arguments[a];
      }
      runs.push_back(line);
    }
    EXPECT_THAT(runs, ElementsAreArray(c.runs));
    std::vector<std::pair<LogLevel, std::string>> lines;
    for (const auto& line : logger.lines()) lines.emplace_back(line.level, line.message);
    EXPECT_THAT(lines, ElementsAreArray(c.lines));
    // Installed: the new units are there; uninstalled: none, also when systemctl hung.
    EXPECT_EQ(memory_.contents(kService),
              c.install ? std::optional(newUnits_.service) : std::nullopt);
    EXPECT_EQ(memory_.contents(kTimer), c.install ? std::optional(newUnits_.timer) : std::nullopt);
  }
}

// Only a file (of any size) or a link is removed or replaced at a unit path: a folder there, with
// what it holds, stays, and the log says so.
TEST_F(SystemdRefreshTest, AFolderAtAUnitPathIsNeitherRemovedNorReplaced) {
  // A file under the timer path makes that path a folder.
  const std::string inside = std::string(kTimer) + "/keep.txt";
  memory_.addFile(inside, "the user's own file");
  // A service one byte over kMaxUnitFileBytes is still a file and must still be removed.
  memory_.addFile(kService, std::string(kMaxUnitFileBytes + 1, 'x'));
  memory_.clearLog();
  refresh().uninstall();
  EXPECT_EQ(memory_.contents(inside), "the user's own file");
  EXPECT_EQ(memory_.contents(kService), std::nullopt) << "a large file is still a file";
  EXPECT_THAT(logger_.linesContaining(std::string("not removed, as it is no unit file: ") + kTimer),
              SizeIs(1));
  // When a path is kept, the "removed" summary is not logged.
  EXPECT_THAT(logger_.linesContaining("background refresh removed"), IsEmpty());

  // Install now finds the folder again, and writing the timer there fails and is logged.
  memory_.addFile(kService, "old");
  refresh().install();
  EXPECT_EQ(memory_.contents(inside), "the user's own file");
  EXPECT_TRUE(memory_.isFolder(kTimer));
  EXPECT_THAT(logger_.linesContaining("background refresh installed"), IsEmpty());
  EXPECT_THAT(logger_.linesContaining(std::string("cannot write ") + kTimer), SizeIs(1));
}

// The entry starts /opt/quorvel/quorvel, so a recorded /opt/gone/quorvel is rejected and its key
// is removed.
TEST_F(SystemdRefreshTest, RejectedLauncherIsLoggedWithTheReasonAndForgotten) {
  EXPECT_TRUE(settings_.setString(kLauncherSettingsKey, "/opt/gone/quorvel"));
  refresh().install();
  EXPECT_FALSE(settings_.has(kLauncherSettingsKey));
  EXPECT_EQ(logger_.text(), std::string("launcher rejected: /opt/gone/quorvel: ") + kEntry +
                                " starts /opt/quorvel/quorvel, not this file\n");
  // The same entry accepts kHost, and the valid launcher is returned unchanged.
  const ErrorOr<std::string> valid = refresh().validLauncher(kHost);
  ASSERT_TRUE(valid);
  EXPECT_EQ(valid.value(), kHost);
}

// A launcher that cannot be checked (its entry cannot be read now) is no invalid launcher: the
// key and the units stay as they are, whatever they are, nothing is run, and the log says why.
TEST_F(SystemdRefreshTest, ALauncherThatCannotBeCheckedKeepsTheKeyAndTheUnits) {
  // The loop covers absent, identical and different units, and the outcome must be the same for
  // each.
  for (const UnitState state : {UnitState::kAbsent, UnitState::kIdentical, UnitState::kDifferent}) {
    SCOPED_TRACE("state " + std::to_string(static_cast<int>(state)));
    (void)memory_.removeItem(kTimer);
    (void)memory_.removeItem(kService);
    setUnits(state);
    const std::optional<std::string> timerBefore = memory_.contents(kTimer);
    // Only reads of the entry fail, with EIO; the unit files can still be read.
    files_.failWhen(testing::FaultyFileSystem::Call::kReadFile, kEntry, EIO);
    memory_.clearLog();
    // logger_ is shared across iterations, so only the lines after this count are compared.
    const std::size_t linesBefore = logger_.lines().size();
    refresh().install();
    // Faults are cleared right after install so that the next iteration's setup is not affected.
    files_.clearFaults();
    EXPECT_THAT(events(), IsEmpty());
    EXPECT_EQ(memory_.contents(kTimer), timerBefore);
    EXPECT_EQ(settings_.stringForKey(kLauncherSettingsKey), kHost);
    std::vector<std::string> lines;
    for (std::size_t i = linesBefore; i < logger_.lines().size(); ++i) {
      lines.push_back(logger_.lines()[i].message);
    }
    EXPECT_THAT(lines, ElementsAre(std::string("launcher not checked: ") + kHost +
                                       ": cannot read " + kEntry + ": Input/output error",
                                   "background refresh left as it is: the recorded launcher is "
                                   "checked again by the next run"));
  }
  // Across all three states, no systemctl run happened.
  EXPECT_THAT(runner_.runs(), IsEmpty());
}

TEST_F(SystemdRefreshTest, WithoutAUnitFolderNoUnitIsTouched) {
  // The user's folders refused one (a home that is the root folder, say).
  const Error refused{"quorvel.folders", 2, "the home folder (/) is the root folder"};
  memory_.clearLog();
  SystemdRefresh refresh(
      {settings_, files_, runner_, logger_, refused, {"/usr/share/applications"}, {"/usr/bin"}});
  refresh.install();
  refresh.uninstall();
  // Neither install nor uninstall writes, removes or makes anything.
  EXPECT_THAT(events(), IsEmpty());
  EXPECT_THAT(runner_.runs(), IsEmpty());
  // The refusal's description is logged exactly once, even though both install and uninstall ran.
  EXPECT_THAT(logger_.linesContaining("no background refresh: " + refused.description), SizeIs(1));
}

}  // namespace
}  // namespace quorvel
