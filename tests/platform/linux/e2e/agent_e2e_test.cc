// The real agent binary in a temporary HOME, against the local notification centre: what only
// the whole process shows (argument vector, result file, settings on disk, exit and timers).
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "model/reminder.h"
#include "tests/platform/linux/e2e/agent_home.h"

namespace quorvel {
namespace {

using ::quorvel::testing::CommandRun;
using ::quorvel::testing::TempDir;
using ::testing::HasSubstr;
using ::testing::Not;

using ::quorvel::testing::AgentHome;

std::int64_t nowMs() { return testing::wallClockMs(); }

class AgentEndToEndTest : public ::testing::Test {
 protected:
  CommandRun agent(const std::vector<std::string>& arguments) { return home_.agent(arguments); }
  CommandRun center(const std::vector<std::string>& arguments) { return home_.center(arguments); }
  std::string operation(const std::string& word, const std::string& input = "[]",
                        std::vector<std::string> extra = {}) {
    return home_.operation(word, input, extra);
  }
  std::string result() const { return home_.result(); }
  std::string settingsFile() const { return testing::readFileOrDie(home_.settingsPath()); }
  std::map<std::string, std::string> pending() { return home_.entries("pending"); }
  std::map<std::string, std::string> entries(const char* list) { return home_.entries(list); }

  AgentHome home_;
  const testing::TempDir& temp_ = home_.dir();
};

// Where there is no system log (containers, minimal systems), the run's lines go to standard
// error, so that a host can still see what a run did and why. Only where there is no log socket.
TEST_F(AgentEndToEndTest, WithoutASystemLogTheRunLineGoesToStandardError) {
  if (access(_PATH_LOG, F_OK) == 0) GTEST_SKIP() << "this machine has a log socket, " << _PATH_LOG;
  testing::writeFileOrDie(temp_.file("input.json"), "[]");
  const CommandRun run = agent({"synchronize", temp_.file("input.json"), temp_.file("result")});
  EXPECT_EQ(result(), "OK");
  EXPECT_THAT(run.err, ::testing::ContainsRegex(
                           "quorvel-notifications: synchronize: OK \\(kept 0, withdrawn 0, "
                           "cleared 0, added 0, failed 0\\) in [0-9]+ ms\n"));
}

TEST_F(AgentEndToEndTest, StatusReportsTheCentresAuthorization) {
  struct Case {
    const char* authorization;
    const char* result;
  } cases[] = {{"not-determined", "NOT_REQUESTED"},
               {"denied", "DENIED"},
               {"authorized", "GRANTED"},
               {"provisional", "GRANTED"}};
  for (const auto& c : cases) {
    center({"set-authorization", c.authorization});
    EXPECT_EQ(operation("status"), c.result) << c.authorization;
  }
}

TEST_F(AgentEndToEndTest, UnknownOperationAndClearWriteExactlyTheirWords) {
  EXPECT_EQ(operation("Status"), "ERROR: unknown operation");
  EXPECT_EQ(operation("clear"), "OK");
}

TEST_F(AgentEndToEndTest, RequestWithEachPromptAnswer) {
  center({"set-prompt-answer", "deny"});
  EXPECT_EQ(operation("request"), "DENIED");
  center({"reset"});
  center({"set-prompt-answer", "allow"});
  EXPECT_EQ(operation("request"), "GRANTED");
  // Asked once: the answer stays.
  center({"set-prompt-answer", "deny"});
  EXPECT_EQ(operation("request"), "GRANTED");
}

std::string reminders(const std::vector<Reminder>& list) { return encodeReminders(list); }

TEST_F(AgentEndToEndTest, SecondSynchronizeKeepsUnchangedRequestsAndReplacesChangedOnes) {
  center({"set-authorization", "authorized"});
  const std::int64_t at = nowMs() + 3'600'000;
  const Reminder a("a", "invoice", 1, 12, 2024, "Pay rent", "Today", at);
  const Reminder b("b", "invoice", 2, 12, 2024, "Send invoice", "Soon", at + 60'000);
  ASSERT_EQ(operation("synchronize", reminders({a, b})), "OK");
  auto first = pending();
  ASSERT_EQ(first.size(), 2u);
  EXPECT_THAT(first["quorvel.a"], HasSubstr("\"title\":\"Pay rent\""));
  EXPECT_THAT(settingsFile(), HasSubstr("<key>plan</key>"));

  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  const Reminder changed("b", "invoice", 2, 12, 2024, "Send the invoice", "Soon", at + 60'000);
  ASSERT_EQ(operation("synchronize", reminders({a, changed})), "OK");
  auto second = pending();
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(second["quorvel.a"], first["quorvel.a"]) << "an unchanged request is left alone";
  EXPECT_THAT(second["quorvel.b"], HasSubstr("\"title\":\"Send the invoice\""));

  // The host stops sending b: its request is withdrawn.
  ASSERT_EQ(operation("synchronize", reminders({a})), "OK");
  EXPECT_EQ(pending().count("quorvel.b"), 0u);
}

TEST_F(AgentEndToEndTest, SynchronizeReportsErrorWhenAdditionsAreNotAllowed) {
  const Reminder a("a", "invoice", 1, 12, 2024, "Pay rent", "Today", nowMs() + 3'600'000);
  EXPECT_EQ(operation("synchronize", reminders({a})), "ERROR");
  EXPECT_TRUE(pending().empty());
}

TEST_F(AgentEndToEndTest, SynchronizeWithBadInputReportsWhereAndChangesNothing) {
  center({"set-authorization", "authorized"});
  const std::string out = operation(
      "synchronize", R"([{"id":"a","kind":"k","entityId":1,"businessId":1,"financialYearId":1,
      "title":"t","scheduledAt":1}])");
  EXPECT_THAT(out, ::testing::StartsWith("ERROR: "));
  EXPECT_THAT(out, HasSubstr("description"));
  EXPECT_TRUE(pending().empty());
}

TEST_F(AgentEndToEndTest, ClearRemovesEveryNotificationAndThePlan) {
  center({"set-authorization", "authorized"});
  const Reminder a("a", "invoice", 1, 12, 2024, "Pay rent", "Today", nowMs() + 3'600'000);
  ASSERT_EQ(operation("synchronize", reminders({a})), "OK");
  center({"add", "other.notification", "--title", "Not ours", "--at", "1"});
  ASSERT_EQ(operation("clear"), "OK");
  EXPECT_TRUE(pending().empty());
  EXPECT_TRUE(entries("delivered").empty());
  EXPECT_THAT(settingsFile(), Not(HasSubstr("<key>plan</key>")));
}

bool exists(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0;
}

TEST_F(AgentEndToEndTest, ValidLauncherIsRecordedAsPassedAndTheTimerStartsItsRealPath) {
  // A space and a percent sign in the path: the unit keeps them in one quoted word.
  const std::string executable = home_.makeHostApplication(temp_.file("home/opt/Quorvel 100%"));
  // The host passes a path through a symbolic link.
  ASSERT_EQ(symlink(temp_.file("home/opt").c_str(), temp_.file("apps").c_str()), 0);
  const std::string passed = temp_.file("apps") + "/Quorvel 100%/quorvel";
  center({"set-authorization", "authorized"});
  ASSERT_EQ(operation("synchronize", "[]", {passed}), "OK");
  EXPECT_THAT(settingsFile(), HasSubstr("<string>" + passed + "</string>"));
  std::string quoted = executable;
  quoted.replace(quoted.find('%'), 1, "%%");
  EXPECT_THAT(testing::readFileOrDie(home_.servicePath()),
              HasSubstr("\nExecStart=\"" + quoted + "\" --refresh-notifications\n"));
  EXPECT_THAT(testing::readFileOrDie(home_.timerPath()), HasSubstr("\nOnUnitActiveSec=900\n"));
  const std::vector<std::string> enabled = {
      "--user daemon-reload",
      "--user enable --now com.tamberlo.quorvel.notification-refresh.timer"};
  EXPECT_THAT(home_.systemctlRuns(), ::testing::ElementsAreArray(enabled));

  // Unchanged units are left alone: no systemctl run.
  ASSERT_EQ(operation("synchronize", "[]", {passed}), "OK");
  EXPECT_THAT(home_.systemctlRuns(), ::testing::ElementsAreArray(enabled));

  // "clear" disables and removes the units and keeps the launcher.
  ASSERT_EQ(operation("clear"), "OK");
  EXPECT_FALSE(exists(home_.servicePath()));
  EXPECT_FALSE(exists(home_.timerPath()));
  EXPECT_THAT(
      home_.systemctlRuns(),
      ::testing::ElementsAre(enabled[0], enabled[1],
                             "--user disable --now com.tamberlo.quorvel.notification-refresh.timer",
                             "--user daemon-reload"));
  EXPECT_THAT(settingsFile(), HasSubstr("<string>" + passed + "</string>"));
}

TEST_F(AgentEndToEndTest, WithoutAnOperationTheAgentWaitsTenSecondsAndWritesNothing) {
  CommandRun run = agent({"status", temp_.file("input.json")});  // three elements in all
  EXPECT_EQ(run.status, 0);
  EXPECT_GE(run.seconds, 9.5);
  EXPECT_LT(run.seconds, 20.0);
  EXPECT_EQ(result(), "<none>");
}

TEST_F(AgentEndToEndTest, ClickOpensTheDeepLinkAndTheAgentEndsASecondLater) {
  center({"set-authorization", "authorized"});
  const Reminder a("r-1", "invoice", 345, 12, 2024, "Pay", "Today", nowMs() + 3'600'000);
  ASSERT_EQ(operation("synchronize", reminders({a})), "OK");
  std::remove(temp_.file("result").c_str());
  // A recording xdg-open first on PATH: it writes its arguments and its parent's pid.
  testing::writeScript(temp_.file("bin/xdg-open"),
                       "printf '%s|%s\\n' \"$PPID\" \"$*\" >> \"$RECORD\"");
  center({"click", "quorvel.r-1", "--agent", QUORVEL_AGENT_PATH});
  ASSERT_TRUE(testing::waitFor(10, [&] {
    struct stat info {};
    return stat(temp_.file("opened").c_str(), &info) == 0 && info.st_size > 0;
  }));
  const auto opened = std::chrono::steady_clock::now();
  const std::string record = testing::readFileOrDie(temp_.file("opened"));
  EXPECT_THAT(record, HasSubstr("|com.tamberlo.quorvel://notification/12/2024/invoice/345/r-1\n"));
  const pid_t agentPid = static_cast<pid_t>(std::stol(record.substr(0, record.find('|'))));
  ASSERT_TRUE(testing::waitFor(8, [&] { return kill(agentPid, 0) != 0; }))
      << "the agent is still running";
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - opened).count();
  EXPECT_LT(seconds, 9.0) << "ends about a second after the response, not at the idle exit";
  EXPECT_EQ(result(), "<none>");
  EXPECT_TRUE(entries("responses").empty());
}

TEST_F(AgentEndToEndTest, ClickOpensTheExamplesLinkInItsUrlForm) {
  center({"set-authorization", "authorized"});
  ASSERT_EQ(operation("synchronize",
                      testing::readFileOrDie(QUORVEL_SOURCE_DIR "/examples/reminders.json")),
            "OK");
  testing::writeScript(temp_.file("bin/xdg-open"), "printf '%s\\n' \"$*\" >> \"$RECORD\"");
  center({"click",
          "quorvel.ann\xC3\xA9"
          "e-cl\xC3\xB4ture",
          "--agent", QUORVEL_AGENT_PATH});
  ASSERT_TRUE(testing::waitFor(10, [&] {
    struct stat info {};
    return stat(temp_.file("opened").c_str(), &info) == 0 && info.st_size > 0;
  }));
  // The agent ends a second after the click; nothing else is opened.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_EQ(testing::readFileOrDie(temp_.file("opened")),
            "com.tamberlo.quorvel://notification/5/2026/yearEnd/3/ann%C3%A9e-cl%C3%B4ture\n");
}

// A click taken by a run whose main thread is held up (here on the settings lock, which another
// process holds while the run records its launcher) still ends that run a second later, with no
// result, instead of at the watchdog.
TEST_F(AgentEndToEndTest, ClickEndsARunWhoseMainThreadIsHeldASecondLater) {
  const std::string launcher = home_.makeHostApplication(temp_.file("home/opt"));
  center({"set-authorization", "authorized"});
  center({"add", "quorvel.x", "--at", "0", "--deep-link",
          "com.tamberlo.quorvel://notification/1/2/invoice/3/x"});
  // The click's own agent does nothing, so the click waits for the run below.
  testing::writeScript(temp_.file("bin/idle-agent"), "exit 0");
  center({"click", "quorvel.x", "--agent", temp_.file("bin/idle-agent")});
  testing::writeScript(temp_.file("bin/xdg-open"), "printf '%s\\n' \"$*\" >> \"$RECORD\"");

  testing::makeDirsOrDie(temp_.file("config/quorvel-notifications"));
  const int lock = open(temp_.file("config/quorvel-notifications/defaults.plist.lock").c_str(),
                        O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(flock(lock, LOCK_EX), 0);
  testing::writeFileOrDie(temp_.file("input.json"), "[]");
  CommandRun run = agent({"status", temp_.file("input.json"), temp_.file("result"), launcher});
  flock(lock, LOCK_UN);
  close(lock);

  EXPECT_EQ(run.status, 0);
  EXPECT_LT(run.seconds, 15.0) << "ended by the click, not by the watchdog (25 s and more)";
  EXPECT_EQ(result(), "<none>");
  EXPECT_EQ(testing::readFileOrDie(temp_.file("opened")),
            "com.tamberlo.quorvel://notification/1/2/invoice/3/x\n");
  EXPECT_TRUE(entries("responses").empty());
}

}  // namespace
}  // namespace quorvel

namespace quorvel {
namespace {

// --help and --version answer at once on standard output; QUORVEL_LOG mirrors the system log's
// lines to standard error, and no line holds a reminder's title or description.
TEST(AgentCommandLineEndToEndTest, HelpVersionAndTheLogOnStandardError) {
  testing::AgentHome home;
  auto run = [&](const std::vector<std::string>& arguments,
                 const std::vector<std::string>& extraEnvironment = {}) {
    return testing::runCommand(QUORVEL_AGENT_PATH, arguments, home.environment(extraEnvironment),
                               home.dir().path());
  };
  const CommandRun help = run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_THAT(help.out, ::testing::StartsWith("usage: quorvel-notifications OPERATION"));
  const CommandRun version = run({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_THAT(version.out,
              ::testing::MatchesRegex("quorvel-notifications [0-9]+\\.[0-9]+\\.[0-9]+\n"));

  home.center({"set-authorization", "authorized"});
  const Reminder secret("a", "invoice", 1, 12, 2024, "M\xC3\xBCller & S\xC3\xB6hne overdue",
                        "Payroll of the whole staff", testing::wallClockMs() + 3'600'000);
  testing::writeFileOrDie(home.file("input.json"), encodeReminders(std::vector<Reminder>{secret}));
  const std::vector<std::string> synchronize = {"synchronize", home.file("input.json"),
                                                home.file("result")};
  const CommandRun quiet = run(synchronize);
  EXPECT_EQ(testing::withoutLogLines(quiet.err), "");
  const CommandRun logged = run(synchronize, {"QUORVEL_LOG=debug"});
  EXPECT_EQ(home.result(), "OK");
  EXPECT_THAT(logged.err, HasSubstr("quorvel-notifications: synchronize: OK (kept 1, withdrawn 0, "
                                    "cleared 0, added 0, failed 0) in "));
  EXPECT_THAT(logged.err, HasSubstr("plan: withdraw none; clear none; keep a; add none"));
  EXPECT_THAT(logged.err, Not(HasSubstr("ller")));
  EXPECT_THAT(logged.err, Not(HasSubstr("Payroll")));
}

}  // namespace
}  // namespace quorvel
