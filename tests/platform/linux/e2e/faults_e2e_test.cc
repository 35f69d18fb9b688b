// The real agent under faults of its surroundings: an output it cannot write, settings and centre
// state that are corrupt or unreadable, a job folder it cannot use, hostile input and a centre
// that never answers. The agent always ends by itself, writes no log, and loses nothing.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "model/reminder.h"
#include "tests/platform/linux/e2e/agent_home.h"
#include "tests/support/sanitizers.h"

namespace quorvel {
namespace {

using ::quorvel::testing::CommandRun;
using ::quorvel::testing::makeDirsOrDie;
using ::quorvel::testing::readFileOrDie;
using ::quorvel::testing::writeFileOrDie;
using ::testing::HasSubstr;
using ::testing::StartsWith;

using ::quorvel::testing::AgentHome;
using ::testing::Not;

std::int64_t nowMs() { return testing::wallClockMs(); }

using ::quorvel::testing::kSanitized;

// The state letter of process `pid` in /proc ('Z' for a zombie), or 0.
char readIfPresentStat(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string field;
  for (int i = 0; i < 3 && stat >> field; ++i) {
  }
  return field.size() == 1 ? field[0] : '\0';
}

bool exists(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0;
}

std::vector<std::string> corruptCopies(const std::string& folder, const std::string& name) {
  if (!std::filesystem::is_directory(folder)) return {};
  return testing::entriesStartingWith(folder, name + ".corrupt-");
}

class FaultsEndToEndTest : public ::testing::Test {
 protected:
  std::vector<std::string> environment() const { return home_.environment(); }
  // Runs the agent; it must end by itself, with no output on either stream.
  CommandRun agent(const std::vector<std::string>& arguments,
                   const std::string& scratch = std::string()) {
    CommandRun run = home_.agent(arguments, scratch);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out + testing::withoutLogLines(run.err), "") << "the agent writes no log";
    return run;
  }
  std::string operation(const std::string& word, const std::string& input = "[]") {
    return home_.operation(word, input);
  }
  std::string result() const { return home_.result(); }
  void center(const std::vector<std::string>& arguments) { home_.center(arguments); }
  std::string settingsFolder() const { return home_.settingsFolder(); }
  std::string stateFolder() const { return home_.stateFolder(); }
  std::string settingsPath() const { return home_.settingsPath(); }
  std::string statePath() const { return home_.statePath(); }

  AgentHome home_;
  const testing::TempDir& temp_ = home_.dir();
};

// An output that cannot be written: no file appears, nothing else is touched, and the agent ends
// at once as it would after writing.
TEST_F(FaultsEndToEndTest, UnwritableOutputLeavesNoFileAndTheAgentEnds) {
  writeFileOrDie(temp_.file("plain"), "a file, not a folder");
  makeDirsOrDie(temp_.file("folder/inside"));
  const std::string outputs[] = {temp_.file("missing/result"), temp_.file("plain/result"),
                                 temp_.file("folder")};
  for (std::size_t i = 0; i < std::size(outputs); ++i) {
    for (const char* word : {"status", "clear", "synchronize", "bogus"}) {
      writeFileOrDie(temp_.file("input.json"), "[]");
      CommandRun run = agent({word, temp_.file("input.json"), outputs[i]});
      EXPECT_LT(run.seconds, 10.0) << "case " << i << " " << word;
    }
  }
  EXPECT_FALSE(exists(temp_.file("missing")));
  EXPECT_EQ(readFileOrDie(temp_.file("plain")), "a file, not a folder");
  EXPECT_TRUE(std::filesystem::is_directory(temp_.file("folder/inside")));
  for (const auto& entry : std::filesystem::directory_iterator(temp_.file("folder"))) {
    EXPECT_EQ(entry.path().filename(), "inside") << "no temporary file is left";
  }
}

// Corrupt or truncated settings and centre state are kept aside whole and the run goes on from
// empty; what cannot be read at all stays as it is, and the run still reports.
TEST_F(FaultsEndToEndTest, CorruptOrUnreadableStateIsKeptAsideOrLeftAndTheRunGoesOn) {
  const Reminder a("a", "invoice", 1, 12, 2024, "Pay rent", "Today", nowMs() + 3'600'000);
  const std::string input = encodeReminders(std::vector<Reminder>{a});
  struct Case {
    const char* name;
    std::function<void()> make;
    bool authorize;  // through the centre command, before the agent meets the fault
    const char* statusResult;
    const char* synchronizeResult;
    const char* corruptFile;  // the file expected to be kept aside, or null
  } cases[] = {
      {"truncated settings",
       [&] {
         makeDirsOrDie(settingsFolder());
         writeFileOrDie(settingsPath(), "<?xml version=\"1.0\"?><plist><dict><key>plan</key><da");
       },
       true, "GRANTED", "OK", "defaults.plist"},
      // The plan cannot be stored: the host must hear of it, or every run would deliver again.
      {"settings file is a folder", [&] { makeDirsOrDie(settingsPath() + "/x"); }, true, "GRANTED",
       "ERROR", nullptr},
      {"truncated centre state",
       [&] {
         makeDirsOrDie(stateFolder());
         writeFileOrDie(statePath(), R"({"authorizationStatus":2,"pending":[{"identif)");
       },
       // The centre starts from empty: not authorised, so the addition fails.
       false, "NOT_REQUESTED", "ERROR", "notification-center.json"},
      // Never readable as the state: kept aside like a corrupt one, so the centre works again.
      {"centre state is a folder", [&] { makeDirsOrDie(statePath() + "/x"); }, false,
       "NOT_REQUESTED", "ERROR", "notification-center.json"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    std::filesystem::remove_all(temp_.file("config"));
    std::filesystem::remove_all(temp_.file("state"));
    cases[i].make();
    if (cases[i].authorize) center({"set-authorization", "authorized"});

    EXPECT_EQ(operation("status"), cases[i].statusResult);
    EXPECT_EQ(operation("synchronize", input), cases[i].synchronizeResult);
    EXPECT_EQ(operation("clear"), "OK");

    if (cases[i].corruptFile != nullptr) {
      const std::string folder =
          std::string(cases[i].corruptFile) == "defaults.plist" ? settingsFolder() : stateFolder();
      EXPECT_EQ(corruptCopies(folder, cases[i].corruptFile).size(), 1u);
    } else {
      EXPECT_TRUE(std::filesystem::is_directory(settingsPath() + "/x"));
    }
  }
}

// The unit folder cannot be made (a file stands in its place) and systemctl fails: the job is
// given up, the failures go to the log and the run reports as usual.
TEST_F(FaultsEndToEndTest, UnusableUnitFolderAndFailingSystemctlDoNotChangeTheResult) {
  makeDirsOrDie(temp_.file("config"));
  writeFileOrDie(temp_.file("config/systemd"), "not a folder");
  testing::writeScript(temp_.file("bin/systemctl"), "exit 1");
  const std::string launcher = home_.makeHostApplication(temp_.file("home/opt"));
  center({"set-authorization", "authorized"});
  writeFileOrDie(temp_.file("input.json"), "[]");
  CommandRun run = testing::runCommand(
      QUORVEL_AGENT_PATH, {"synchronize", temp_.file("input.json"), temp_.file("result"), launcher},
      home_.environment({"QUORVEL_LOG=stderr"}), temp_.path());
  EXPECT_EQ(result(), "OK");
  EXPECT_THAT(run.err, HasSubstr("cannot write " + home_.servicePath()));
  EXPECT_EQ(operation("request"), "GRANTED");
  EXPECT_EQ(operation("clear"), "OK");
  EXPECT_EQ(readFileOrDie(temp_.file("config/systemd")), "not a folder");

  // With the folder usable, systemctl's failures are logged with their exit status.
  std::filesystem::remove(temp_.file("config/systemd"));
  run = testing::runCommand(
      QUORVEL_AGENT_PATH, {"synchronize", temp_.file("input.json"), temp_.file("result"), launcher},
      home_.environment({"QUORVEL_LOG=stderr"}), temp_.path());
  EXPECT_EQ(result(), "OK");
  EXPECT_THAT(run.err, HasSubstr(temp_.file("bin/systemctl") +
                                 " --user enable --now "
                                 "com.tamberlo.quorvel.notification-refresh.timer: exit status 1"));
  EXPECT_TRUE(exists(home_.servicePath()));
}

// A systemctl that never returns (and ignores SIGTERM) is ended at its time limit with what it
// started; the run still reports in time; the unit files are gone before it was run, so the next
// "clear" runs nothing; what it printed reaches the log, never the agent's own streams.
TEST_F(FaultsEndToEndTest, ASystemctlThatNeverEndsIsEndedAndTheUnitsAreGoneFirst) {
  const std::string pids = temp_.file("systemctl-pids");
  testing::writeScript(temp_.file("bin/systemctl"),
                       "echo \"systemctl hangs: $*\" >&2\n"
                       "trap '' TERM\n"
                       "sleep 300 &\n"
                       "echo \"$$ $!\" >> '" +
                           pids +
                           "'\n"
                           "while :; do wait; done");
  const std::string launcher = home_.makeHostApplication(temp_.file("home/opt"));
  center({"set-authorization", "authorized"});
  writeFileOrDie(temp_.file("input.json"), "[]");
  CommandRun run = agent({"synchronize", temp_.file("input.json"), temp_.file("result"), launcher});
  EXPECT_EQ(result(), "OK");
  EXPECT_LT(run.seconds, 20.0) << "the systemctl run was not ended well inside the run's limit";
  EXPECT_TRUE(exists(home_.timerPath()));

  run = testing::runCommand(QUORVEL_AGENT_PATH,
                            {"clear", temp_.file("input.json"), temp_.file("result")},
                            home_.environment({"QUORVEL_LOG=stderr"}), temp_.path());
  EXPECT_EQ(result(), "OK");
  EXPECT_LT(run.seconds, 20.0);
  EXPECT_FALSE(exists(home_.timerPath()));
  EXPECT_FALSE(exists(home_.servicePath()));
  EXPECT_THAT(run.err, HasSubstr(temp_.file("bin/systemctl") +
                                 " --user disable --now com.tamberlo.quorvel.notification-refresh"
                                 ".timer: " +
                                 temp_.file("bin/systemctl") + " did not end within 10 s"));
  EXPECT_THAT(run.err, HasSubstr("it printed: systemctl hangs: --user disable --now"));
  EXPECT_THAT(run.err, Not(HasSubstr("daemon-reload")));

  // Every systemctl and what it started has ended.
  std::istringstream started(readFileOrDie(pids));
  int count = 0;
  for (pid_t pid = 0; started >> pid; ++count) {
    bool gone = false;
    for (int i = 0; i < 500 && !gone; ++i) {
      gone = kill(pid, 0) != 0 || readIfPresentStat(pid) == 'Z';
      if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(gone) << "process " << pid << " was left running";
  }
  EXPECT_EQ(count, 4) << "two systemctl runs, each with its sleep";

  // Nothing is left to remove: the next "clear" runs no systemctl at all.
  const std::string before = readFileOrDie(pids);
  EXPECT_EQ(operation("clear"), "OK");
  EXPECT_EQ(readFileOrDie(pids), before);
}

// A store that reached the size the centre reads back (as an earlier version could write it) is
// set aside at once, so that "clear", "show" and "reset" work again; additions that would grow the
// store past that size are refused with an error, and what fits is kept.
TEST_F(FaultsEndToEndTest, AStoreTooLargeToReadIsSetAsideAndNeverWrittenAgain) {
  makeDirsOrDie(stateFolder());
  {
    std::string big = R"({"authorizationStatus":2,"pending":[{"identifier":"quorvel.x","body":")";
    big += std::string(70u << 20, 'x');
    big += "\"}]}";
    writeFileOrDie(statePath(), big);
  }
  EXPECT_EQ(operation("clear"), "OK");
  EXPECT_EQ(corruptCopies(stateFolder(), "notification-center.json").size(), 1u);
  center({"show"});
  center({"reset"});
  if (kSanitized) {
    GTEST_SKIP() << "moving tens of megabytes through a sanitised agent takes longer than its "
                    "25 s limit; the unit tests of the centre cover the limit there";
  }

  // 64 reminders of about 1.2 MiB each would take about 77 MB: the ones that do not fit are
  // refused, the others are scheduled, and the store still reads back.
  center({"set-authorization", "authorized"});
  std::vector<Reminder> reminders;
  for (int i = 0; i < 64; ++i) {
    reminders.emplace_back("r" + std::to_string(i), "invoice", 1, 12, 2024, "Title",
                           std::string(1200u << 10, 'd'), nowMs() + 3'600'000 + i);
  }
  EXPECT_EQ(operation("synchronize", encodeReminders(reminders)), "ERROR");
  struct stat info {};
  ASSERT_EQ(stat(statePath().c_str(), &info), 0);
  EXPECT_LE(static_cast<std::uintmax_t>(info.st_size), std::uintmax_t{64} << 20);
  const std::size_t kept = home_.listed("pending").size();
  EXPECT_GT(kept, 40u);
  EXPECT_LT(kept, 64u);

  // The store reads back: an empty list withdraws every one, and "clear" is OK.
  EXPECT_EQ(operation("synchronize", "[]"), "OK");
  EXPECT_TRUE(home_.listed("pending").empty());
  EXPECT_EQ(operation("clear"), "OK");
}

// Input that would exhaust the stack, the memory or the time of the run gets a clear error at
// once, and nothing changes.
TEST_F(FaultsEndToEndTest, HostileInputGetsAClearErrorQuickly) {
  center({"set-authorization", "authorized"});
  const std::string sparse = temp_.file("huge.json");
  int fd = open(sparse.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, off_t{5} << 30), 0);
  close(fd);
  const std::string fifo = temp_.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  writeFileOrDie(temp_.file("deep.json"), std::string(100000, '[') + std::string(100000, ']'));
  struct Case {
    std::string input;
    std::string expected;
  } cases[] = {
      {sparse, "ERROR: cannot read " + sparse + ": file too large (5368709120 bytes"},
      {fifo, "ERROR: cannot read " + fifo + ": not a regular file"},
      {temp_.file("deep.json"),
       "ERROR: invalid JSON at line 1, column 1025: values are nested too deeply"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    std::remove(temp_.file("result").c_str());
    CommandRun run = agent({"synchronize", cases[i].input, temp_.file("result")});
    EXPECT_THAT(result(), StartsWith(cases[i].expected)) << "case " << i;
    EXPECT_LT(run.seconds, 10.0) << "case " << i;
  }
  EXPECT_FALSE(exists(settingsPath())) << "no plan was stored";
}

// A centre whose lock another process holds (stopped, say) never lets a change through: "clear",
// held up on the main thread itself, reports the time-out shortly after 25 seconds and changes
// nothing else. Reading the authorisation does not wait for the lock: "status" answers at once.
TEST_F(FaultsEndToEndTest, CentreThatNeverAnswersEndsInTheWatchdogMessage) {
  center({"set-authorization", "authorized"});
  const Reminder a("a", "invoice", 1, 12, 2024, "Pay rent", "Today", nowMs() + 3'600'000);
  ASSERT_EQ(operation("synchronize", encodeReminders(std::vector<Reminder>{a})), "OK");
  const std::string stateBefore = readFileOrDie(statePath());
  const std::string settingsBefore = readFileOrDie(settingsPath());

  int lock = open((stateFolder() + "/notification-center.lock").c_str(),
                  O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(flock(lock, LOCK_EX), 0);
  const char* words[] = {"status", "clear"};
  std::vector<std::future<CommandRun>> runs;
  for (const char* word : words) {
    const std::string scratch = temp_.file(std::string("scratch-") + word);
    makeDirsOrDie(scratch);
    runs.push_back(std::async(std::launch::async, [=, this] {
      return testing::runCommand(QUORVEL_AGENT_PATH,
                                 {word, temp_.file("input.json"), scratch + "/result"},
                                 environment(), scratch);
    }));
  }
  for (std::size_t i = 0; i < runs.size(); ++i) {
    CommandRun run = runs[i].get();
    const std::string scratch = temp_.file(std::string("scratch-") + words[i]);
    EXPECT_EQ(run.status, 0) << words[i];
    EXPECT_EQ(run.out + testing::withoutLogLines(run.err), "") << words[i];
    if (std::string(words[i]) == "status") {
      EXPECT_LT(run.seconds, 10.0) << words[i] << ": waited for the lock";
      EXPECT_EQ(readFileOrDie(scratch + "/result"), "GRANTED");
      continue;
    }
    EXPECT_GE(run.seconds, 24.5) << words[i];
    EXPECT_LT(run.seconds, 40.0) << words[i];
    EXPECT_EQ(readFileOrDie(scratch + "/result"), "ERROR: operation timed out") << words[i];
  }
  flock(lock, LOCK_UN);
  close(lock);
  EXPECT_EQ(readFileOrDie(statePath()), stateBefore);
  EXPECT_EQ(readFileOrDie(settingsPath()), settingsBefore);
}

// An output that is no regular file or link is never replaced: a FIFO stays a FIFO (as /dev/null
// stays a device when the agent runs as root), nothing is written, and the agent ends at once.
TEST_F(FaultsEndToEndTest, OutputThatIsNoRegularFileIsLeftAsItIs) {
  const std::string fifo = temp_.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  writeFileOrDie(temp_.file("input.json"), "[]");
  for (const char* word : {"status", "clear", "bogus"}) {
    CommandRun run = agent({word, temp_.file("input.json"), fifo});
    EXPECT_LT(run.seconds, 10.0) << word << ": ends at once, not at the watchdog";
    struct stat info {};
    ASSERT_EQ(lstat(fifo.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode)) << word;
  }
  EXPECT_EQ(testing::entriesOf(temp_.path()).count("fifo"), 1u);
}

// Whatever the umask, the agent's folders are its user's alone, and its files too.
TEST_F(FaultsEndToEndTest, FoldersAndFilesArePrivateUnderAnyUmask) {
  const mode_t saved = umask(0);
  center({"set-authorization", "authorized"});
  const Reminder a("a", "invoice", 1, 12, 2024, "Pay rent", "Today", nowMs() + 3'600'000);
  const std::string synchronized =
      operation("synchronize", encodeReminders(std::vector<Reminder>{a}));
  umask(saved);
  EXPECT_EQ(synchronized, "OK");
  for (const std::string& path : {settingsFolder(), stateFolder(), settingsPath(), statePath()}) {
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0) << path;
    EXPECT_EQ(info.st_mode & 077, 0u) << path;
  }
}

// Reads that could block or never end are refused: a FIFO where a unit file should be leaves
// "synchronize" to report normally (the FIFO is no unit file: it stays, and the log says the unit
// could not be written), and a FIFO as the centre's state is set aside at once instead of hanging
// the companion command.
TEST_F(FaultsEndToEndTest, FifosWhereFilesShouldBeAreRefusedAtOnce) {
  const std::string launcher = home_.makeHostApplication(temp_.file("home/opt"));
  makeDirsOrDie(home_.unitFolder());
  ASSERT_EQ(mkfifo(home_.servicePath().c_str(), 0600), 0);
  center({"set-authorization", "authorized"});
  writeFileOrDie(temp_.file("input.json"), "[]");
  CommandRun run = testing::runCommand(
      QUORVEL_AGENT_PATH, {"synchronize", temp_.file("input.json"), temp_.file("result"), launcher},
      home_.environment({"QUORVEL_LOG=stderr"}), temp_.path());
  EXPECT_LT(run.seconds, 10.0);
  EXPECT_EQ(result(), "OK");
  struct stat info {};
  ASSERT_EQ(lstat(home_.servicePath().c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
  EXPECT_THAT(run.err, HasSubstr("cannot write " + home_.servicePath()));
  EXPECT_THAT(run.err, Not(HasSubstr("background refresh installed")));

  std::filesystem::remove(statePath());
  ASSERT_EQ(mkfifo(statePath().c_str(), 0600), 0);
  CommandRun shown =
      testing::runCommand(QUORVEL_CENTER_PATH, {"show"}, environment(), temp_.path());
  EXPECT_EQ(shown.status, 0) << shown.err;
  EXPECT_THAT(shown.err, HasSubstr("not a regular file"));
  EXPECT_THAT(shown.err, HasSubstr("set aside"));
  EXPECT_LT(shown.seconds, 10.0);
  EXPECT_EQ(corruptCopies(stateFolder(), "notification-center.json").size(), 1u);
}

// A launcher path that XML cannot carry unchanged (here a carriage return, which reads back as a
// line feed) is not recorded, and no job is installed for it.
TEST_F(FaultsEndToEndTest, LauncherThatXmlCannotCarryIsNotRecorded) {
  const std::string launcher = home_.makeHostApplication(temp_.file("home/Apps\rCR"));
  center({"set-authorization", "authorized"});
  writeFileOrDie(temp_.file("input.json"), "[]");
  agent({"synchronize", temp_.file("input.json"), temp_.file("result"), launcher});
  EXPECT_EQ(result(), "OK");
  EXPECT_THAT(readFileOrDie(settingsPath()), ::testing::Not(HasSubstr("launcher")));
  EXPECT_FALSE(exists(home_.servicePath()));
  EXPECT_THAT(home_.systemctlRuns(), ::testing::IsEmpty());
}

// When the working folder has been removed, relative paths name nothing: a relative input is an
// error that says why, and a relative output is not written (it once landed in "/").
TEST_F(FaultsEndToEndTest, RemovedWorkingFolderLeavesRelativePathsUnresolved) {
  makeDirsOrDie(temp_.file("gone"));
  const std::string before = std::filesystem::current_path().string();
  ASSERT_EQ(chdir(temp_.file("gone").c_str()), 0);
  ASSERT_EQ(rmdir(temp_.file("gone").c_str()), 0);
  const std::string relativeOutput = "quorvel-test-" + std::to_string(getpid()) + ".txt";
  CommandRun relativeInput = agent({"synchronize", "input.json", temp_.file("result")});
  CommandRun relativeResult = agent({"clear", "input.json", relativeOutput});
  ASSERT_EQ(chdir(before.c_str()), 0);
  (void)relativeInput;
  (void)relativeResult;
  EXPECT_EQ(result(),
            "ERROR: cannot read input.json: the working folder cannot be determined (No such file "
            "or directory)");
  EXPECT_FALSE(exists("/" + relativeOutput));
  std::filesystem::remove("/" + relativeOutput);
}

// A home that is the root folder under another name: the agent makes no file of its own on the
// machine's root, and says so where it must report.
TEST_F(FaultsEndToEndTest, AHomeThatIsTheRootFolderGetsNoFileOfTheAgent) {
  const std::vector<std::string> ownFiles = {"/.config/quorvel-notifications",
                                             "/.local/state/quorvel-notifications",
                                             "/.config/systemd/user"};
  for (const std::string& path : ownFiles) {
    if (exists(path)) GTEST_SKIP() << path << " exists on this machine already";
  }
  writeFileOrDie(temp_.file("input.json"), "[]");
  for (const char* home : {"/.", "/tmp/.."}) {
    SCOPED_TRACE(home);
    auto run = [&](const std::string& word) {
      std::filesystem::remove(temp_.file("result"));
      CommandRun ran = testing::runCommand(
          QUORVEL_AGENT_PATH, {word, temp_.file("input.json"), temp_.file("result")},
          {std::string("HOME=") + home, "PATH=/usr/bin:/bin"}, temp_.path());
      EXPECT_EQ(ran.status, 0);
      return result();
    };
    EXPECT_EQ(run("synchronize"), std::string("ERROR: the home folder (") + home +
                                      ") is the root folder: the agent keeps no files there");
    EXPECT_EQ(run("clear"), "OK");
    EXPECT_EQ(run("status"), "NOT_REQUESTED");
    for (const std::string& path : ownFiles) EXPECT_FALSE(exists(path)) << path;
  }
}

}  // namespace
}  // namespace quorvel
