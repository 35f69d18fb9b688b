// What a run of the agent loads: libsystemd only when it must tell the desktop presenter of a
// change or start one that does not run, GLib only when it reads the host's desktop entry. The
// loader's own trace (LD_DEBUG) names every object a process opens, at start or later.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "model/reminder.h"
#include "tests/platform/linux/e2e/agent_home.h"

namespace quorvel {
namespace {

using ::quorvel::testing::AgentHome;
using ::quorvel::testing::CommandRun;

struct Loaded {
  bool systemd = false;
  bool glib = false;
};

Loaded loadedBy(const CommandRun& run) {
  // "file=libsystemd.so.0 [0];  needed by ..." or "...;  dynamically loaded by ...".
  return Loaded{run.err.find("file=libsystemd.so.0") != std::string::npos,
                run.err.find("file=libglib-2.0.so.0") != std::string::npos};
}

std::string oneReminder() {
  const std::vector<Reminder> reminders = {
      Reminder("r1", "invoice", 1, 12, 2024, "Pay", "VAT", testing::wallClockMs() + 3'600'000)};
  return encodeReminders(reminders);
}

TEST(LoadingEndToEndTest, LibsystemdAndGLibAreLoadedOnlyByTheRunsThatUseThem) {
  AgentHome home;
  home.center({"set-authorization", "authorized"});
  const std::string launcher = home.makeHostApplication(home.file("home/opt/quorvel"));
  testing::writeFileOrDie(home.file("reminders.json"), oneReminder());
  testing::writeFileOrDie(home.file("empty.json"), "[]");
  // A session bus that is not there: the wake-up is tried (and fails, which the run survives).
  const std::string bus = "DBUS_SESSION_BUS_ADDRESS=unix:path=" + home.file("no-bus");
  // A presenter runs: it holds its lock in the runtime folder (a shared flock, as the presenter
  // takes it), which the agent probes without the bus.
  testing::makeDirsOrDie(home.file("runtime"));
  ASSERT_EQ(chmod(home.file("runtime").c_str(), 0700), 0);  // as a runtime folder is
  const std::string presenterLock = home.file("runtime/quorvel-notifications-presenter.lock");
  const int presenter = open(presenterLock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(presenter, 0);
  ASSERT_EQ(flock(presenter, LOCK_SH), 0);
  const std::string runtime = "XDG_RUNTIME_DIR=" + home.file("runtime");
  const std::string noRuntime = "XDG_RUNTIME_DIR=";
  // Most runs find the presenter running; those that do not, and find a reminder pending, wake
  // it over the bus.
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    bool systemd;
    bool glib;
    bool presenterRuns = true;
  } cases[] = {
      {"status", {"status", "in.json", home.file("result")}, false, false},
      {"clear of an empty centre", {"clear", "in.json", home.file("result")}, false, false},
      {"synchronize that adds",
       {"synchronize", home.file("reminders.json"), home.file("result")},
       true,
       false},
      // A reminder is pending: an unchanged run makes sure that a presenter runs, and only when
      // none does is it woken over the bus.
      {"synchronize that changes nothing while a presenter runs",
       {"synchronize", home.file("reminders.json"), home.file("result")},
       false,
       false},
      {"synchronize that changes nothing while no presenter runs",
       {"synchronize", home.file("reminders.json"), home.file("result")},
       true,
       false,
       false},
      {"status with the host's launcher",
       {"status", "in.json", home.file("result"), launcher},
       false,
       true},
      // Any run that reads the centre does the same.
      {"status while no presenter runs",
       {"status", "in.json", home.file("result")},
       true,
       false,
       false},
      {"clear that withdraws a pending request",
       {"clear", "in.json", home.file("result")},
       false,
       false},
  };
  for (const Case& c : cases) {
    const CommandRun run = testing::runCommand(
        QUORVEL_AGENT_PATH, c.arguments,
        home.environment({"LD_DEBUG=files", bus, c.presenterRuns ? runtime : noRuntime}),
        home.dir().path());
    ASSERT_EQ(run.status, 0) << c.name << "\n" << run.err;
    EXPECT_THAT(home.result(), ::testing::AnyOf("OK", "GRANTED")) << c.name;
    const Loaded loaded = loadedBy(run);
    EXPECT_EQ(loaded.systemd, c.systemd) << c.name;
    EXPECT_EQ(loaded.glib, c.glib) << c.name;
  }
  close(presenter);
}

// A library that cannot be loaded (missing, or broken as here) fails only what needs it, and the
// log says which library and why.
TEST(LoadingEndToEndTest, ALibraryThatCannotBeLoadedFailsOnlyWhatNeedsItAndSaysWhy) {
  AgentHome home;
  home.center({"set-authorization", "authorized"});
  const std::string launcher = home.makeHostApplication(home.file("home/opt/quorvel"));
  testing::makeDirsOrDie(home.file("broken-libraries"));
  testing::writeFileOrDie(home.file("broken-libraries/libglib-2.0.so.0"), "");
  testing::writeFileOrDie(home.file("broken-libraries/libsystemd.so.0"), "");
  testing::writeFileOrDie(home.file("reminders.json"), oneReminder());
  const CommandRun run = testing::runCommand(
      QUORVEL_AGENT_PATH,
      {"synchronize", home.file("reminders.json"), home.file("result"), launcher},
      home.environment({"LD_LIBRARY_PATH=" + home.file("broken-libraries"), "QUORVEL_LOG=stderr",
                        "DBUS_SESSION_BUS_ADDRESS=unix:path=" + home.file("no-bus")}),
      home.dir().path());
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(home.result(), "OK");
  EXPECT_THAT(run.err, ::testing::HasSubstr("desktop entries cannot be read: the library "
                                            "libglib-2.0.so.0 cannot be loaded"));
  EXPECT_THAT(run.err, ::testing::HasSubstr("to reload: the library libsystemd.so.0 cannot be "
                                            "loaded"));
  EXPECT_EQ(home.listed("pending").size(), 1u);
}

// A GLib that cannot be loaded leaves the launcher unchecked, which is not an invalid launcher: the
// recorded launcher and the job stay as they are, the run reports as ever, and the log says why.
// Once GLib loads again, the units are found as they were and nothing is run.
TEST(LoadingEndToEndTest, AGLibThatCannotBeLoadedKeepsTheRecordedLauncherAndTheJob) {
  AgentHome home;
  home.center({"set-authorization", "authorized"});
  const std::string launcher = home.makeHostApplication(home.file("home/opt/quorvel"));
  testing::makeDirsOrDie(home.file("broken-libraries"));
  testing::writeFileOrDie(home.file("broken-libraries/libglib-2.0.so.0"), "");
  testing::writeFileOrDie(home.file("reminders.json"), oneReminder());
  const std::string bus = "DBUS_SESSION_BUS_ADDRESS=unix:path=" + home.file("no-bus");
  const std::vector<std::string> synchronize = {"synchronize", home.file("reminders.json"),
                                                home.file("result"), launcher};
  ASSERT_EQ(testing::runCommand(QUORVEL_AGENT_PATH, synchronize, home.environment({bus}),
                                home.dir().path())
                .status,
            0);
  ASSERT_EQ(home.result(), "OK");
  const std::string settings = testing::readFileOrDie(home.settingsPath());
  ASSERT_THAT(settings, ::testing::HasSubstr("<string>" + launcher + "</string>"));
  const std::string service = testing::readFileOrDie(home.servicePath());
  const std::string timer = testing::readFileOrDie(home.timerPath());
  const std::vector<std::string> enabled = home.systemctlRuns();
  ASSERT_EQ(enabled.size(), 2u);

  for (const bool broken : {true, false}) {
    SCOPED_TRACE(broken ? "GLib broken" : "GLib again");
    std::vector<std::string> environment = {bus, "QUORVEL_LOG=stderr"};
    if (broken) environment.push_back("LD_LIBRARY_PATH=" + home.file("broken-libraries"));
    // A run with the launcher, and one without, as the host's refresh job could make it.
    for (std::size_t arguments : {synchronize.size(), synchronize.size() - 1}) {
      const CommandRun run = testing::runCommand(
          QUORVEL_AGENT_PATH,
          std::vector<std::string>(synchronize.begin(),
                                   synchronize.begin() + static_cast<std::ptrdiff_t>(arguments)),
          home.environment(environment), home.dir().path());
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(home.result(), "OK");
      EXPECT_THAT(testing::readFileOrDie(home.settingsPath()),
                  ::testing::HasSubstr("<string>" + launcher + "</string>"));
      EXPECT_EQ(testing::readFileOrDie(home.servicePath()), service);
      EXPECT_EQ(testing::readFileOrDie(home.timerPath()), timer);
      EXPECT_EQ(home.systemctlRuns(), enabled);
      if (broken) {
        EXPECT_THAT(run.err, ::testing::HasSubstr(
                                 "launcher not checked: " + launcher + ": " +
                                 home.file("data/applications/com.tamberlo.quorvel.desktop") +
                                 ": desktop entries cannot be read: the library "
                                 "libglib-2.0.so.0 cannot be loaded"));
        EXPECT_THAT(run.err, ::testing::HasSubstr("background refresh left as it is"));
      } else {
        EXPECT_THAT(run.err, ::testing::Not(::testing::HasSubstr("launcher")));
      }
    }
  }
}

}  // namespace
}  // namespace quorvel
