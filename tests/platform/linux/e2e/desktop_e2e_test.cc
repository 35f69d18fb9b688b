// The desktop presenter end to end: a private session bus (dbus-daemon with a configuration of its
// own, which activates the built presenter), python-dbusmock's notification-daemon template, or a
// stand-in server with the habits of GNOME's and KDE's (stand_in_server.py), in the place of the
// desktop's notification server (both log every call), the real agent and
// companion command in a temporary HOME, and a recording xdg-open first on PATH. Skipped where
// dbus-daemon or python3-dbusmock is not installed.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <simdjson.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "model/reminder.h"
#include "tests/platform/linux/e2e/agent_home.h"

namespace quorvel {
namespace {

using ::quorvel::testing::AgentHome;
using ::quorvel::testing::CommandRun;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kDbusDaemon = "/usr/bin/dbus-daemon";
constexpr const char* kSystemPython = "/usr/bin/python3";
// Generous: the machine may be busy, and a sanitizer build starts slowly.
constexpr double kDeadlineSeconds = 60.0;

struct BusUnref {
  void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};

std::size_t countOf(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// Replaces the one `placeholder` in `text`.
void replaceOnce(std::string& text, std::string_view placeholder, const std::string& value) {
  const std::size_t at = text.find(placeholder);
  ASSERT_NE(at, std::string::npos) << placeholder;
  text.replace(at, placeholder.size(), value);
}

class DesktopEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CommandRun probe = testing::runCommand(kSystemPython, {"-c", "import dbusmock"},
                                           home_.environment(), temp_.path());
    if (access(kDbusDaemon, X_OK) != 0 || probe.status != 0) {
      GTEST_SKIP() << "needs dbus-daemon and python3-dbusmock (Debian: dbus, python3-dbusmock)";
    }
    // Clicks start the agent through a wrapper that records each run's start and end.
    testing::writeScript(temp_.file("bin/agent"), "echo started >> \"$AGENT_RUNS\"\n\"" +
                                                      std::string(QUORVEL_AGENT_PATH) +
                                                      "\" \"$@\"\necho ended >> \"$AGENT_RUNS\"");
    testing::writeScript(temp_.file("bin/xdg-open"), "printf '%s\\n' \"$*\" >> \"$RECORD\"");
    startBus();
    center({"set-authorization", "authorized"});
  }

  // python-dbusmock as the notification server: its notification_daemon template, or with no
  // template a bare object whose methods the test adds (addServerMethod).
  // `parameters`: the template's, as JSON.
  void startServer(bool withTemplate = true, const std::string& parameters = "") {
    std::vector<std::string> arguments = {"-m", "dbusmock", "-l", serverLog()};
    if (withTemplate) {
      arguments.insert(arguments.end(), {"--template", "notification_daemon"});
      if (!parameters.empty()) arguments.insert(arguments.end(), {"-p", parameters});
    } else {
      arguments.insert(arguments.end(),
                       {"org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                        "org.freedesktop.Notifications"});
    }
    mock_ = std::make_unique<testing::BackgroundProcess>(kSystemPython, arguments, environment(),
                                                         temp_.file("dbusmock.out"));
    ASSERT_TRUE(testing::waitFor(kDeadlineSeconds,
                                 [&] { return nameHasOwner("org.freedesktop.Notifications"); }))
        << "the mock notification server did not appear; "
        << testing::readIfPresent(temp_.file("dbusmock.out"));
  }

  // The stand-in server with the habits of a real desktop's (stand_in_server.py), started with
  // `options`; it logs every call and signal to standInLogPath().
  void startStandIn(const std::vector<std::string>& options) {
    std::vector<std::string> arguments = {QUORVEL_STAND_IN_SERVER, "--log", standInLogPath()};
    arguments.insert(arguments.end(), options.begin(), options.end());
    mock_ = std::make_unique<testing::BackgroundProcess>(kSystemPython, arguments, environment(),
                                                         temp_.file("stand-in.out"));
    ASSERT_TRUE(testing::waitFor(kDeadlineSeconds,
                                 [&] { return nameHasOwner("org.freedesktop.Notifications"); }))
        << "the stand-in notification server did not appear; "
        << testing::readIfPresent(temp_.file("stand-in.out"));
  }
  std::string standInLogPath() const { return temp_.file("stand-in.log"); }

  // One line of the stand-in's log: a call it answered, a signal it sent, or what it did.
  struct Logged {
    std::string call;
    std::string signal;
    std::string event;
    std::uint32_t id = 0;
    std::uint32_t replaces = 0;
    std::uint32_t reason = 0;
    std::string summary;
    std::string body;
    std::vector<std::string> actions;
    std::map<std::string, std::string> hints;
    std::string token;
    double time = 0;
  };
  std::vector<Logged> standInLog() const {
    std::vector<Logged> out;
    const std::string text = testing::readIfPresent(standInLogPath());
    simdjson::dom::parser parser;
    for (std::size_t at = 0; at < text.size();) {
      std::size_t end = text.find('\n', at);
      if (end == std::string::npos) break;  // a line still being written
      simdjson::dom::object line;
      if (parser.parse(text.data() + at, end - at).get_object().get(line) == simdjson::SUCCESS) {
        Logged logged;
        for (auto field : line) {
          const std::string_view key = field.key;
          std::string_view value;
          std::uint64_t number = 0;
          double seconds = 0;
          if (field.value.get_string().get(value) == simdjson::SUCCESS) {
            if (key == "call") logged.call = value;
            if (key == "signal") logged.signal = value;
            if (key == "event") logged.event = value;
            if (key == "summary") logged.summary = value;
            if (key == "body") logged.body = value;
            if (key == "token") logged.token = value;
          } else if (field.value.get_uint64().get(number) == simdjson::SUCCESS) {
            if (key == "id") logged.id = static_cast<std::uint32_t>(number);
            if (key == "replaces") logged.replaces = static_cast<std::uint32_t>(number);
            if (key == "reason") logged.reason = static_cast<std::uint32_t>(number);
          } else if (field.value.get_double().get(seconds) == simdjson::SUCCESS) {
            if (key == "time") logged.time = seconds;
          }
          if (key == "actions") {
            for (auto action : field.value.get_array()) {
              logged.actions.emplace_back(action.get_string().value_unsafe());
            }
          }
          if (key == "hints") {
            for (auto hint : field.value.get_object()) {
              logged.hints[std::string(hint.key)] = hint.value.get_string().value_unsafe();
            }
          }
        }
        out.push_back(std::move(logged));
      }
      at = end + 1;
    }
    return out;
  }
  // The Notify calls that showed a new notification.
  std::vector<Logged> shownByStandIn() const {
    std::vector<Logged> out;
    for (Logged& logged : standInLog()) {
      if (logged.call == "Notify" && logged.replaces == 0) out.push_back(std::move(logged));
    }
    return out;
  }

  // The person at the desk, through the stand-in: dismisses or acts on a notification.
  void standIn(const char* method, const char* signature, std::uint32_t id,
               const char* action = nullptr) {
    sd_bus_error error{};  // SD_BUS_ERROR_NULL, without its C compound literal
    const int r =
        action != nullptr
            ? sd_bus_call_method(
                  client_.get(), "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                  "com.tamberlo.quorvel.TestServer", method, &error, nullptr, signature, id, action)
            : sd_bus_call_method(
                  client_.get(), "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                  "com.tamberlo.quorvel.TestServer", method, &error, nullptr, signature, id);
    EXPECT_GE(r, 0) << method << ": " << (error.message ? error.message : "");
    sd_bus_error_free(&error);
  }
  // What the stand-in has on the desktop, oldest first: id and summary.
  std::vector<std::pair<std::uint32_t, std::string>> held() {
    std::vector<std::pair<std::uint32_t, std::string>> out;
    sd_bus_message* reply = nullptr;
    int r = sd_bus_call_method(client_.get(), "org.freedesktop.Notifications",
                               "/org/freedesktop/Notifications", "com.tamberlo.quorvel.TestServer",
                               "Held", nullptr, &reply, "");
    if (r >= 0) r = sd_bus_message_enter_container(reply, 'a', "(us)");
    while (r >= 0) {
      std::uint32_t id = 0;
      const char* summary = nullptr;
      r = sd_bus_message_read(reply, "(us)", &id, &summary);
      if (r <= 0) break;
      out.emplace_back(id, summary);
    }
    sd_bus_message_unref(reply);
    return out;
  }
  // The process that owns the presenter's bus name, or 0.
  pid_t presenterPid() {
    sd_bus_message* reply = nullptr;
    int r = sd_bus_call_method(client_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                               "org.freedesktop.DBus", "GetConnectionUnixProcessID", nullptr,
                               &reply, "s", "com.tamberlo.quorvel.NotificationCenter");
    std::uint32_t pid = 0;
    if (r >= 0) r = sd_bus_message_read(reply, "u", &pid);
    sd_bus_message_unref(reply);
    return r >= 0 ? static_cast<pid_t>(pid) : 0;
  }

  // A reminders file with one reminder per title, the n-th due at `dueMs` + n.
  void writeReminders(const std::vector<std::string>& titles, std::int64_t dueMs) {
    std::string json = "[";
    for (std::size_t n = 0; n < titles.size(); ++n) {
      if (n > 0) json += ",";
      json += R"({"id": "inv-)" + std::to_string(n + 1) + R"(", "kind": "invoice", "entityId": )" +
              std::to_string(n + 1) + R"(, "businessId": 12, "financialYearId": 2027, "title": ")" +
              titles[n] + R"(", "description": "", "scheduledAt": )" +
              std::to_string(dueMs + static_cast<std::int64_t>(n)) + "}";
    }
    testing::writeFileOrDie(temp_.file("input.json"), json + "]");
  }

  // A method of the bare mock server: Python `code` that sets `ret`.
  void addServerMethod(const char* name, const char* inSignature, const char* outSignature,
                       const char* code) {
    sd_bus_error error{};  // SD_BUS_ERROR_NULL, without its C compound literal
    int r = sd_bus_call_method(client_.get(), "org.freedesktop.Notifications",
                               "/org/freedesktop/Notifications", "org.freedesktop.DBus.Mock",
                               "AddMethod", &error, nullptr, "sssss", "", name, inSignature,
                               outSignature, code);
    EXPECT_GE(r, 0) << name << ": " << (error.message ? error.message : "");
    sd_bus_error_free(&error);
  }

  // The host's desktop entry in the user's applications folder, with this icon.
  void installHostEntry(const std::string& icon) {
    testing::makeDirsOrDie(temp_.file("data/applications"));
    testing::writeFileOrDie(temp_.file("data/applications/com.tamberlo.quorvel.desktop"),
                            "[Desktop Entry]\nType=Application\nName=Quorvel\nExec=quorvel %u\n"
                            "Icon=" +
                                icon + "\n");
  }

  std::string presenterLog() const { return testing::readIfPresent(temp_.file("bus.out")); }

  void TearDown() override {
    client_.reset();
    mock_.reset();
    bus_.reset();  // the presenter ends when its bus goes away
  }

  // A bus of its own whose only activatable service is the built presenter.
  void startBus() {
    testing::makeDirsOrDie(temp_.file("runtime"));
    ASSERT_EQ(chmod(temp_.file("runtime").c_str(), 0700), 0);  // as a runtime folder is
    testing::makeDirsOrDie(temp_.file("services"));
    testing::writeFileOrDie(temp_.file("services/com.tamberlo.quorvel.NotificationCenter.service"),
                            "[D-BUS Service]\nName=com.tamberlo.quorvel.NotificationCenter\nExec=" +
                                std::string(QUORVEL_CENTER_PATH) + " serve --agent " +
                                temp_.file("bin/agent") + "\n");
    std::string config =
        testing::readFileOrDie(std::string(QUORVEL_TEST_DATA_DIR) + "/session-bus.conf");
    replaceOnce(config, "@ADDRESS@", address());
    replaceOnce(config, "@SERVICES@", "<servicedir>" + temp_.file("services") + "</servicedir>");
    testing::writeFileOrDie(temp_.file("bus.conf"), config);
    // Activated services inherit the daemon's environment: the temporary HOME, PATH and RECORD.
    bus_ = std::make_unique<testing::BackgroundProcess>(
        kDbusDaemon,
        std::vector<std::string>{"--nofork", "--nopidfile",
                                 "--config-file=" + temp_.file("bus.conf")},
        environment({"QUORVEL_LOG=debug"}), temp_.file("bus.out"));
    ASSERT_TRUE(testing::waitFor(kDeadlineSeconds, [&] { return connectClient(); }))
        << testing::readIfPresent(temp_.file("bus.out"));
  }

  std::string socket() const { return temp_.file("bus"); }
  std::string address() const { return "unix:path=" + socket(); }
  std::string serverLog() const { return temp_.file("notify.log"); }
  std::string serverCalls() const { return testing::readIfPresent(serverLog()); }

  std::vector<std::string> environment(const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> more = {"DBUS_SESSION_BUS_ADDRESS=" + address(),
                                     "AGENT_RUNS=" + temp_.file("agent-runs"),
                                     "XDG_RUNTIME_DIR=" + temp_.file("runtime")};
    more.insert(more.end(), extra.begin(), extra.end());
    return home_.environment(more);
  }

  bool connectClient() {
    sd_bus* raw = nullptr;
    if (sd_bus_new(&raw) < 0) return false;
    std::unique_ptr<sd_bus, BusUnref> bus(raw);
    if (sd_bus_set_address(raw, address().c_str()) < 0 || sd_bus_set_bus_client(raw, 1) < 0 ||
        sd_bus_start(raw) < 0) {
      return false;
    }
    client_ = std::move(bus);
    return true;
  }

  bool nameHasOwner(const char* name) {
    sd_bus_message* reply = nullptr;
    int r = sd_bus_call_method(client_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                               "org.freedesktop.DBus", "NameHasOwner", nullptr, &reply, "s", name);
    int has = 0;
    if (r >= 0) r = sd_bus_message_read(reply, "b", &has);
    sd_bus_message_unref(reply);
    return r >= 0 && has != 0;
  }

  // The notification server's ActionInvoked signal, sent by the mock itself.
  void serverInvokes(std::uint32_t id, const char* action) {
    sd_bus_error error{};  // SD_BUS_ERROR_NULL, without its C compound literal
    int r = sd_bus_call_method(
        client_.get(), "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
        "org.freedesktop.DBus.Mock", "EmitSignal", &error, nullptr, "sssav",
        "org.freedesktop.Notifications", "ActionInvoked", "us", 2, "u", id, "s", action);
    EXPECT_GE(r, 0) << (error.message ? error.message : "");
    sd_bus_error_free(&error);
  }

  // The same signal from another connection, as any program on the bus could send it.
  void someoneElseInvokes(std::uint32_t id, const char* action) {
    ASSERT_GE(
        sd_bus_emit_signal(client_.get(), "/org/freedesktop/Notifications",
                           "org.freedesktop.Notifications", "ActionInvoked", "us", id, action),
        0);
    ASSERT_GE(sd_bus_flush(client_.get()), 0);
  }

  CommandRun agent(const std::vector<std::string>& arguments) {
    return testing::runCommand(QUORVEL_AGENT_PATH, arguments, environment(), temp_.path());
  }
  CommandRun center(const std::vector<std::string>& arguments) {
    CommandRun run =
        testing::runCommand(QUORVEL_CENTER_PATH, arguments, environment(), temp_.path());
    EXPECT_EQ(run.status, 0) << run.err;
    return run;
  }

  std::string agentRuns() const { return testing::readIfPresent(temp_.file("agent-runs")); }

  AgentHome home_;
  const testing::TempDir& temp_ = home_.dir();
  std::unique_ptr<testing::BackgroundProcess> bus_;
  std::unique_ptr<testing::BackgroundProcess> mock_;
  std::unique_ptr<sd_bus, BusUnref> client_;
};

TEST_F(DesktopEndToEndTest, DueReminderIsShownAndItsClickOpensTheLinkOnce) {
  startServer(/*withTemplate=*/true, R"({"capabilities": "body body-markup actions persistence"})");
  installHostEntry("quorvel-test-icon");
  const std::int64_t dueMs = testing::wallClockMs() + 2000;
  testing::writeFileOrDie(temp_.file("input.json"),
                          R"([{"id": "inv-7", "kind": "invoice", "entityId": 7, "businessId": 12,
  "financialYearId": 2027, "title": "Invoice 7 is due", "description": "Müller & Söhne <GmbH>",
  "scheduledAt": )" + std::to_string(dueMs) +
                              "}]");
  CommandRun run = agent({"synchronize", temp_.file("input.json"), temp_.file("result")});
  ASSERT_EQ(testing::readIfPresent(temp_.file("result")), "OK") << run.err;

  // Synchronize woke the presenter (the bus started it); it shows the reminder once it is due,
  // with the body escaped for the server's body markup.
  ASSERT_TRUE(testing::waitFor(kDeadlineSeconds,
                               [&] { return serverCalls().find(" Notify ") != std::string::npos; }))
      << serverCalls() << testing::readIfPresent(temp_.file("bus.out"));
  const std::string calls = serverCalls();
  // With the host's icon, and shown until the person acts (expire_timeout 0).
  EXPECT_THAT(
      calls,
      HasSubstr(
          R"(Notify "Quorvel" 0 "quorvel-test-icon" "Invoice 7 is due" )"
          R"("Müller &amp; Söhne &lt;GmbH&gt;" ["default", "Open", "snooze-1h", "In 1 hour", )"
          R"("snooze-tomorrow", "Tomorrow"] )"
          R"({"desktop-entry": "com.tamberlo.quorvel", )"
          R"("category": "x-quorvel.reminder", )"
          R"("sound-name": "alarm-clock-elapsed"} 0)"));
  EXPECT_EQ(countOf(calls, " Notify "), 1u) << calls;
  EXPECT_GE(testing::wallClockMs(), dueMs);
  EXPECT_THAT(home_.entries("delivered")["quorvel.inv-7"], HasSubstr(R"("desktopHandled":true)"));

  // The mock numbers its notifications from 1. A signal from anyone but the server is ignored;
  // the server's own starts one agent run, which opens the link.
  someoneElseInvokes(1, "default");
  serverInvokes(1, "default");
  ASSERT_TRUE(testing::waitFor(kDeadlineSeconds,
                               [&] {
                                 const std::string runs = agentRuns();
                                 return !home_.recordedLines().empty() &&
                                        countOf(runs, "started") == countOf(runs, "ended");
                               }))
      << agentRuns() << testing::readIfPresent(temp_.file("bus.out"));
  EXPECT_THAT(home_.recordedLines(),
              ElementsAre("com.tamberlo.quorvel://notification/12/2027/invoice/7/inv-7"));
  EXPECT_EQ(countOf(agentRuns(), "started"), 1u) << agentRuns();
  EXPECT_TRUE(home_.entries("responses").empty());

  // "clear" withdraws the delivered notification, and the presenter closes it on the desktop.
  CommandRun cleared = agent({"clear", temp_.file("input.json"), temp_.file("result")});
  ASSERT_EQ(testing::readIfPresent(temp_.file("result")), "OK") << cleared.err;
  EXPECT_TRUE(testing::waitFor(kDeadlineSeconds, [&] {
    return serverCalls().find("CloseNotification 1") != std::string::npos;
  })) << serverCalls();
}

TEST_F(DesktopEndToEndTest, PresenterStartedLateShowsOnlyWhatFellDueWithinADay) {
  startServer();
  const std::int64_t nowMs = testing::wallClockMs();
  center({"add", "old", "--title", "Two days ago", "--at", std::to_string(nowMs - 48 * 3600'000)});
  center({"add", "recent", "--title", "An hour ago", "--at", std::to_string(nowMs - 3600'000)});

  ASSERT_TRUE(
      testing::waitFor(kDeadlineSeconds,
                       [&] { return serverCalls().find(R"("An hour ago")") != std::string::npos; }))
      << serverCalls() << testing::readIfPresent(temp_.file("bus.out"));
  EXPECT_THAT(serverCalls(), Not(HasSubstr("Two days ago")));
  // Both are delivered and handled: the old one is never shown later either.
  std::map<std::string, std::string> delivered = home_.entries("delivered");
  for (const char* identifier : {"old", "recent"}) {
    EXPECT_THAT(delivered[identifier], HasSubstr(R"("desktopHandled":true)")) << identifier;
  }

  // Another presenter started now leaves the desktop to the one that runs, and says so.
  CommandRun second = center({"serve", "--agent", temp_.file("bin/agent")});
  EXPECT_EQ(second.err,
            "quorvel-notifications-center: another presenter owns "
            "com.tamberlo.quorvel.NotificationCenter\n");
  EXPECT_EQ(second.out, "");
}

// At login the presenter may start before the desktop's notification server: the reminder waits,
// unhandled, and is shown as soon as the bus says that the server is there.
TEST_F(DesktopEndToEndTest, AServerThatAppearsLaterShowsWhatWaited) {
  center({"add", "inv-9", "--title", "Due before the server", "--at",
          std::to_string(testing::wallClockMs() - 1000)});
  ASSERT_TRUE(testing::waitFor(kDeadlineSeconds, [&] {
    return presenterLog().find("cannot ask the notification server for its capabilities") !=
           std::string::npos;
  })) << presenterLog();
  EXPECT_THAT(home_.entries("delivered")["inv-9"], Not(HasSubstr(R"("desktopHandled":true)")));

  startServer();
  ASSERT_TRUE(testing::waitFor(
      kDeadlineSeconds,
      [&] { return serverCalls().find(R"("Due before the server")") != std::string::npos; }))
      << serverCalls() << presenterLog();
  // Shown because the server appeared, not a minute later.
  EXPECT_THAT(presenterLog(), HasSubstr("the notification server is :"));
  EXPECT_TRUE(testing::waitFor(kDeadlineSeconds, [&] {
    return home_.entries("delivered")["inv-9"].find(R"("desktopHandled":true)") !=
           std::string::npos;
  })) << home_.entries("delivered")["inv-9"];
}

// A server that shows the notification but answers Notify after the presenter's 10-second limit:
// the late reply still counts, so the click on it opens the link, and nothing is shown twice.
TEST_F(DesktopEndToEndTest, ANotifyAnsweredLateStillHasItsClickHonoured) {
  startServer(/*withTemplate=*/false);
  addServerMethod("GetCapabilities", "", "as", "ret = ['body', 'actions']");
  addServerMethod("Notify", "susssasa{sv}i", "u", "import time\ntime.sleep(12)\nret = 7");
  addServerMethod("CloseNotification", "u", "", "");
  const std::int64_t nowMs = testing::wallClockMs();
  testing::writeFileOrDie(temp_.file("input.json"),
                          R"([{"id": "inv-8", "kind": "invoice", "entityId": 8, "businessId": 12,
  "financialYearId": 2027, "title": "Invoice 8 is due", "description": "",
  "scheduledAt": )" + std::to_string(nowMs + 1000) +
                              "}]");
  CommandRun run = agent({"synchronize", temp_.file("input.json"), temp_.file("result")});
  ASSERT_EQ(testing::readIfPresent(temp_.file("result")), "OK") << run.err;

  ASSERT_TRUE(testing::waitFor(kDeadlineSeconds,
                               [&] {
                                 return home_.entries("delivered")["quorvel.inv-8"].find(
                                            R"("desktopHandled":true)") != std::string::npos;
                               }))
      << serverCalls() << presenterLog();
  EXPECT_THAT(presenterLog(), HasSubstr("the notification server answered late: quorvel.inv-8"));

  serverInvokes(7, "default");
  ASSERT_TRUE(testing::waitFor(kDeadlineSeconds,
                               [&] {
                                 const std::string runs = agentRuns();
                                 return !home_.recordedLines().empty() &&
                                        countOf(runs, "started") == countOf(runs, "ended");
                               }))
      << agentRuns() << presenterLog();
  EXPECT_THAT(home_.recordedLines(),
              ElementsAre("com.tamberlo.quorvel://notification/12/2027/invoice/8/inv-8"));
  EXPECT_EQ(countOf(serverCalls(), " Notify "), 1u) << serverCalls();
}

// A server that sends ActionInvoked (a click, or its command line invoking the action) before its
// answer to Notify: the click is held until the answer names the notification, then opens the link
// once, and the notification is closed after it.
TEST_F(DesktopEndToEndTest, AClickBeforeTheNotifyAnswerOpensTheLinkOnce) {
  startServer(/*withTemplate=*/false);
  addServerMethod("GetCapabilities", "", "as", "ret = ['body', 'actions']");
  addServerMethod("Notify", "susssasa{sv}i", "u",
                  "self.EmitSignal('org.freedesktop.Notifications', 'ActionInvoked', 'us', "
                  "[7, 'default'])\nret = 7");
  addServerMethod("CloseNotification", "u", "", "");
  testing::writeFileOrDie(temp_.file("input.json"),
                          R"([{"id": "inv-6", "kind": "invoice", "entityId": 6, "businessId": 12,
  "financialYearId": 2027, "title": "Invoice 6 is due", "description": "",
  "scheduledAt": )" + std::to_string(testing::wallClockMs() + 1000) +
                              "}]");
  CommandRun run = agent({"synchronize", temp_.file("input.json"), temp_.file("result")});
  ASSERT_EQ(testing::readIfPresent(temp_.file("result")), "OK") << run.err;

  ASSERT_TRUE(testing::waitFor(kDeadlineSeconds,
                               [&] {
                                 const std::string runs = agentRuns();
                                 return !home_.recordedLines().empty() &&
                                        countOf(runs, "started") == countOf(runs, "ended");
                               }))
      << serverCalls() << presenterLog();
  EXPECT_THAT(home_.recordedLines(),
              ElementsAre("com.tamberlo.quorvel://notification/12/2027/invoice/6/inv-6"));
  EXPECT_EQ(countOf(agentRuns(), "started"), 1u) << agentRuns();
  // It did come first.
  EXPECT_THAT(presenterLog(), HasSubstr("held ActionInvoked for #7"));
  EXPECT_TRUE(testing::waitFor(kDeadlineSeconds, [&] {
    return serverCalls().find("CloseNotification 7") != std::string::npos;
  })) << serverCalls();
  EXPECT_EQ(countOf(serverCalls(), " Notify "), 1u) << serverCalls();
}

// The session ends before the reminder falls due (the presenter ends with its bus), and the next
// session runs no autostart: the host's next "synchronize", which changes nothing, finds no
// presenter running and wakes one over the new bus, which shows the reminder when it is due. While
// a presenter runs, such a run finds it without the bus and does not load libsystemd.
TEST_F(DesktopEndToEndTest, AnUnchangedSynchronizeStartsAPresenterWhenNoneRuns) {
  startServer();
  const std::int64_t dueMs = testing::wallClockMs() + 15000;
  testing::writeFileOrDie(temp_.file("input.json"),
                          R"([{"id": "inv-5", "kind": "invoice", "entityId": 5, "businessId": 12,
  "financialYearId": 2027, "title": "Invoice 5 is due", "description": "",
  "scheduledAt": )" + std::to_string(dueMs) +
                              "}]");
  const std::vector<std::string> synchronize = {"synchronize", temp_.file("input.json"),
                                                temp_.file("result")};
  CommandRun run = agent(synchronize);
  ASSERT_EQ(testing::readIfPresent(temp_.file("result")), "OK") << run.err;
  ASSERT_TRUE(testing::waitFor(kDeadlineSeconds, [&] {
    return presenterLog().find("presenting the notifications of") != std::string::npos;
  })) << presenterLog();
  run = testing::runCommand(QUORVEL_AGENT_PATH, synchronize, environment({"LD_DEBUG=files"}),
                            temp_.path());
  ASSERT_EQ(testing::readIfPresent(temp_.file("result")), "OK") << run.err;
  EXPECT_THAT(run.err, Not(HasSubstr("file=libsystemd.so.0")));

  // The session ends: the bus, the server and the presenter with them.
  client_.reset();
  mock_.reset();
  bus_.reset();
  (void)unlink(socket().c_str());
  EXPECT_THAT(serverCalls(), Not(HasSubstr(" Notify ")));
  // Gone with its process: nobody holds the presenter's lock any more.
  EXPECT_TRUE(testing::waitFor(kDeadlineSeconds, [&] {
    const int lock = open(temp_.file("runtime/quorvel-notifications-presenter.lock").c_str(),
                          O_RDONLY | O_CLOEXEC);
    const bool free = lock >= 0 && flock(lock, LOCK_EX | LOCK_NB) == 0;
    if (lock >= 0) close(lock);
    return free;
  }));

  startBus();
  startServer();
  run = agent(synchronize);
  ASSERT_EQ(testing::readIfPresent(temp_.file("result")), "OK") << run.err;
  ASSERT_TRUE(testing::waitFor(
      kDeadlineSeconds,
      [&] { return serverCalls().find(R"("Invoice 5 is due")") != std::string::npos; }))
      << serverCalls() << presenterLog();
  EXPECT_GE(testing::wallClockMs(), dueMs);
  EXPECT_EQ(countOf(serverCalls(), " Notify "), 1u) << serverCalls();
}

// The fire time that the centre's state holds for a pending entry, or -1.
std::int64_t fireAt(const std::string& entry) {
  const std::string key = "\"fireAt\":";
  const std::size_t at = entry.find(key);
  return at == std::string::npos ? -1 : std::stoll(entry.substr(at + key.size()));
}

// A server that shows actions offers the two snooze actions beside opening; "In 1 hour" puts the
// reminder back into the centre an hour later under its own identifier, opens nothing, takes the
// notification away, and the host's next "synchronize", unchanged, keeps it as it is.
TEST_F(DesktopEndToEndTest, SnoozingForAnHourLeavesOnePendingRequestThatSynchronizeKeeps) {
  startServer(/*withTemplate=*/true, R"({"capabilities": "body body-markup actions"})");
  testing::writeFileOrDie(temp_.file("input.json"),
                          R"([{"id": "inv-4", "kind": "invoice", "entityId": 4, "businessId": 12,
  "financialYearId": 2027, "title": "Invoice 4 is due", "description": "",
  "scheduledAt": )" + std::to_string(testing::wallClockMs() + 1000) +
                              "}]");
  const std::vector<std::string> synchronize = {"synchronize", temp_.file("input.json"),
                                                temp_.file("result")};
  CommandRun run = agent(synchronize);
  ASSERT_EQ(testing::readIfPresent(temp_.file("result")), "OK") << run.err;
  ASSERT_TRUE(testing::waitFor(kDeadlineSeconds,
                               [&] {
                                 return home_.entries("delivered")["quorvel.inv-4"].find(
                                            R"("desktopHandled":true)") != std::string::npos;
                               }))
      << serverCalls() << presenterLog();
  EXPECT_THAT(serverCalls(), HasSubstr(R"(["default", "Open", "snooze-1h", "In 1 hour", )"
                                       R"("snooze-tomorrow", "Tomorrow"])"));

  const std::int64_t chosenMs = testing::wallClockMs();
  serverInvokes(1, "snooze-1h");
  ASSERT_TRUE(testing::waitFor(kDeadlineSeconds,
                               [&] {
                                 const std::string runs = agentRuns();
                                 return countOf(runs, "ended") == 1 &&
                                        countOf(runs, "started") == 1;
                               }))
      << agentRuns() << presenterLog();
  const std::int64_t doneMs = testing::wallClockMs();
  EXPECT_TRUE(home_.recordedLines().empty()) << "nothing is opened";
  EXPECT_TRUE(home_.entries("responses").empty());
  EXPECT_EQ(home_.entries("delivered").count("quorvel.inv-4"), 0u);
  std::map<std::string, std::string> pending = home_.entries("pending");
  ASSERT_EQ(pending.size(), 1u);
  const std::int64_t snoozedUntil = fireAt(pending["quorvel.inv-4"]);
  EXPECT_GE(snoozedUntil, chosenMs + 3'600'000) << pending["quorvel.inv-4"];
  EXPECT_LE(snoozedUntil, doneMs + 3'600'000) << pending["quorvel.inv-4"];
  EXPECT_TRUE(testing::waitFor(kDeadlineSeconds, [&] {
    return serverCalls().find("CloseNotification 1") != std::string::npos;
  })) << serverCalls();

  run = agent(synchronize);
  ASSERT_EQ(testing::readIfPresent(temp_.file("result")), "OK") << run.err;
  pending = home_.entries("pending");
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(fireAt(pending["quorvel.inv-4"]), snoozedUntil);
  EXPECT_EQ(countOf(serverCalls(), " Notify "), 1u) << serverCalls();
}

// Every file and folder where the agent keeps or looks for anything, with its size and time.
std::map<std::string, std::string> agentFiles(const testing::TempDir& dir) {
  std::map<std::string, std::string> found;
  for (const char* place : {"home", "config", "state", "data", "runtime"}) {
    const std::filesystem::path root = dir.file(place);
    if (!std::filesystem::exists(root)) continue;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
      std::string what = entry.is_regular_file() ? std::to_string(entry.file_size()) : "other";
      what += "@" + std::to_string(entry.last_write_time().time_since_epoch().count());
      found[entry.path().string()] = what;
    }
  }
  return found;
}

TEST_F(DesktopEndToEndTest, TheDiagnosisNamesTheServerAndItsCapabilitiesAndChangesNothing) {
  struct Case {
    const char* capabilities;
    bool problem;  // a server without "actions" is a problem
  } cases[] = {{"body actions", false}, {"body", true}};
  for (const Case& c : cases) {
    startServer(true, std::string(R"({"capabilities": ")") + c.capabilities + "\"}");
    const std::map<std::string, std::string> before = agentFiles(temp_);
    CommandRun run = agent({"--diagnose", "--json"});
    EXPECT_EQ(agentFiles(temp_), before) << c.capabilities;

    simdjson::dom::parser parser;
    simdjson::dom::element root;
    ASSERT_EQ(parser.parse(run.out).get(root), simdjson::SUCCESS) << run.out << run.err;
    EXPECT_EQ(std::string_view(root["notificationServer"]["name"].get_string().value()),
              "mock-notify")
        << run.out;
    std::string capabilities;
    for (simdjson::dom::element capability : root["notificationServer"]["capabilities"]) {
      capabilities += std::string(capability.get_string().value()) + " ";
    }
    EXPECT_EQ(capabilities, std::string(c.capabilities) + " ") << run.out;
    EXPECT_TRUE(root["sessionBus"].get_bool().value());
    // The presenter is not started for it, though the bus could start it.
    EXPECT_FALSE(root["presenter"].get_bool().value());
    EXPECT_FALSE(nameHasOwner("com.tamberlo.quorvel.NotificationCenter"));
    EXPECT_EQ(root["problems"].get_array().size(), c.problem ? 1u : 0u) << run.out;
    EXPECT_EQ(run.status, c.problem ? 1 : 0) << run.out;

    // The report for a person says the same.
    CommandRun report = agent({"--diagnose"});
    EXPECT_THAT(report.out, HasSubstr("mock-notify 1.0 (test vendor, protocol 1.1)"));
    EXPECT_THAT(report.out, HasSubstr(std::string("capabilities          ") +
                                      (c.problem ? "body\n" : "body, actions\n")));
    mock_.reset();
  }
}

TEST_F(DesktopEndToEndTest, WithoutASessionBusTheDiagnosisSaysSoAndFails) {
  testing::makeDirsOrDie(temp_.file("no-bus"));
  const std::map<std::string, std::string> before = agentFiles(temp_);
  CommandRun run = testing::runCommand(
      QUORVEL_AGENT_PATH, {"--diagnose", "--json"},
      home_.environment({"XDG_RUNTIME_DIR=" + temp_.file("no-bus")}), temp_.path());
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr(R"("sessionBus":false)"));
  EXPECT_THAT(run.out, HasSubstr(R"("notificationServer":null)"));
  EXPECT_THAT(run.out, HasSubstr("There is no session bus"));
  EXPECT_EQ(agentFiles(temp_), before);
}

TEST_F(DesktopEndToEndTest, AServerThatNeverAnswersKeepsTheDiagnosisWithinItsTimeLimit) {
  startServer(false);
  addServerMethod("GetServerInformation", "", "ssss", "import time; time.sleep(120)");
  CommandRun run = agent({"--diagnose", "--json"});
  // The agent's usual limit is 25 seconds; a busy machine may add a little.
  EXPECT_LT(run.seconds, 35.0);
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("not answered within the time limit"));
}

// GNOME Shell keeps 3 notifications per application and closes the oldest as expired when another
// comes. Six reminders due together on such a server all reach a person who dismisses what is
// shown one at a time: the presenter learns the server's room, shows the rest in turn, and says
// how many more wait.
TEST_F(DesktopEndToEndTest, SixRemindersDueTogetherAllReachAPersonOnAServerThatKeepsThree) {
  startStandIn({"--keeps", "3"});
  const std::vector<std::string> titles = {"Invoice 1 is due", "Invoice 2 is due",
                                           "Invoice 3 is due", "Invoice 4 is due",
                                           "Invoice 5 is due", "Invoice 6 is due"};
  writeReminders(titles, testing::wallClockMs() + 2000);
  CommandRun run = agent({"synchronize", temp_.file("input.json"), temp_.file("result")});
  ASSERT_EQ(testing::readIfPresent(temp_.file("result")), "OK") << run.err;

  auto saysWaiting = [&](const char* line) {
    for (const Logged& logged : standInLog()) {
      if (logged.call == "Notify" && logged.body.find(line) != std::string::npos) return true;
    }
    return false;
  };
  ASSERT_TRUE(testing::waitFor(kDeadlineSeconds, [&] { return saysWaiting("3 more reminders"); }))
      << testing::readIfPresent(standInLogPath()) << presenterLog();
  std::vector<std::string> reached;
  for (std::size_t turn = 0; turn < titles.size(); ++turn) {
    const std::size_t expected = std::min<std::size_t>(3, titles.size() - turn);
    std::vector<std::pair<std::uint32_t, std::string>> desk;
    ASSERT_TRUE(testing::waitFor(kDeadlineSeconds,
                                 [&] {
                                   desk = held();
                                   return desk.size() == expected;
                                 }))
        << "turn " << turn << "\n"
        << testing::readIfPresent(standInLogPath()) << presenterLog();
    reached.push_back(desk.front().second);
    standIn("Dismiss", "u", desk.front().first);
  }
  ASSERT_TRUE(testing::waitFor(kDeadlineSeconds, [&] { return held().empty(); }));
  std::vector<std::string> sorted = reached;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, titles) << "every reminder reached the person";
  // Only the first burst was taken away by the server; from then on no more than its room.
  std::size_t expired = 0;
  for (const Logged& logged : standInLog()) {
    if (logged.signal == "NotificationClosed" && logged.reason == 1) ++expired;
  }
  EXPECT_EQ(expired, 3u) << testing::readIfPresent(standInLogPath());
  EXPECT_TRUE(saysWaiting("1 more reminder waiting"));
  EXPECT_THAT(presenterLog(), HasSubstr("keeps 3 of this application's notifications at once"));
  // Each reply reaches the presenter once.
  EXPECT_THAT(presenterLog(), Not(HasSubstr("ignored an answer to call")));
  // Each answered, as the person dismissed it.
  EXPECT_TRUE(testing::waitFor(kDeadlineSeconds, [&] {
    const std::map<std::string, std::string> delivered = home_.entries("delivered");
    return delivered.size() == titles.size() &&
           std::all_of(delivered.begin(), delivered.end(), [](const auto& entry) {
             return entry.second.find(R"("desktop":)") == std::string::npos &&
                    entry.second.find(R"("desktopHandled":true)") != std::string::npos;
           });
  })) << testing::readIfPresent(home_.statePath());
}

// GNOME takes a sender's notifications away when its connection closes: a presenter killed with
// reminders on the desktop leaves nothing there. The next presenter shows them again, once, with
// working actions.
TEST_F(DesktopEndToEndTest, APresenterKilledWithRemindersShownShowsThemAgainOnceWhenStarted) {
  startStandIn({"--drop-on-leave"});
  writeReminders({"Invoice 1 is due", "Invoice 2 is due"}, testing::wallClockMs() + 1000);
  const std::vector<std::string> synchronize = {"synchronize", temp_.file("input.json"),
                                                temp_.file("result")};
  CommandRun run = agent(synchronize);
  ASSERT_EQ(testing::readIfPresent(temp_.file("result")), "OK") << run.err;
  // On the desktop, and recorded so.
  ASSERT_TRUE(testing::waitFor(
      kDeadlineSeconds,
      [&] {
        const std::map<std::string, std::string> delivered = home_.entries("delivered");
        return held().size() == 2 &&
               std::count_if(delivered.begin(), delivered.end(), [](const auto& entry) {
                 return entry.second.find(R"("desktop":"shown")") != std::string::npos;
               }) == 2;
      }))
      << testing::readIfPresent(standInLogPath()) << presenterLog();

  const pid_t presenter = presenterPid();
  ASSERT_GT(presenter, 0);
  ASSERT_EQ(kill(presenter, SIGKILL), 0);
  ASSERT_TRUE(testing::waitFor(kDeadlineSeconds, [&] { return held().empty(); }))
      << "the server takes them away with the presenter's connection";

  // The host's next run, unchanged, finds reminders the person has not answered and no
  // presenter: it starts one, which shows them again.
  run = agent(synchronize);
  ASSERT_EQ(testing::readIfPresent(temp_.file("result")), "OK") << run.err;
  ASSERT_TRUE(testing::waitFor(kDeadlineSeconds, [&] { return held().size() == 2; }))
      << testing::readIfPresent(standInLogPath()) << presenterLog();
  EXPECT_THAT(presenterLog(), HasSubstr("showing again 2 reminder(s)"));
  std::vector<Logged> shown = shownByStandIn();
  ASSERT_THAT(shown, ::testing::SizeIs(4));
  EXPECT_EQ(shown[2].summary, "Invoice 1 is due");
  EXPECT_EQ(shown[3].summary, "Invoice 2 is due");
  EXPECT_THAT(shown[2].actions, ElementsAre("default", "Open", "snooze-1h", "In 1 hour",
                                            "snooze-tomorrow", "Tomorrow"));
  // What the killed presenter showed on this bus was closed first (here the server had let it go).
  std::size_t closes = 0;
  for (const Logged& logged : standInLog()) closes += logged.call == "CloseNotification" ? 1 : 0;
  EXPECT_EQ(closes, 2u);

  // Its actions work: a click opens the link once.
  standIn("Invoke", "us", held().front().first, "default");
  ASSERT_TRUE(testing::waitFor(kDeadlineSeconds,
                               [&] {
                                 const std::string runs = agentRuns();
                                 return !home_.recordedLines().empty() &&
                                        countOf(runs, "started") == countOf(runs, "ended");
                               }))
      << agentRuns() << presenterLog();
  EXPECT_THAT(home_.recordedLines(),
              ElementsAre("com.tamberlo.quorvel://notification/12/2027/invoice/1/inv-1"));
  // Once: another run finds nothing more to show again.
  run = agent(synchronize);
  ASSERT_EQ(testing::readIfPresent(temp_.file("result")), "OK") << run.err;
  EXPECT_THAT(shownByStandIn(), ::testing::SizeIs(4));
}

// KDE sends ActivationToken before ActionInvoked: what opens the link gets it, so that the host's
// window may come to the front. An ActionInvoked with arguments that are not the protocol's is no
// click.
TEST_F(DesktopEndToEndTest, TheServersActivationTokenReachesWhatOpensTheLink) {
  testing::writeScript(temp_.file("bin/xdg-open"),
                       "printf '%s %s\\n' \"${XDG_ACTIVATION_TOKEN-none}\" \"$*\" >> \"$RECORD\"");
  startStandIn({"--activation-token"});
  writeReminders({"Invoice 1 is due"}, testing::wallClockMs() + 1000);
  CommandRun run = agent({"synchronize", temp_.file("input.json"), temp_.file("result")});
  ASSERT_EQ(testing::readIfPresent(temp_.file("result")), "OK") << run.err;
  ASSERT_TRUE(testing::waitFor(kDeadlineSeconds, [&] { return held().size() == 1; }))
      << testing::readIfPresent(standInLogPath()) << presenterLog();

  standIn("InvokeWrongly", "u", 1);
  standIn("Invoke", "us", 1, "default");
  ASSERT_TRUE(testing::waitFor(kDeadlineSeconds,
                               [&] {
                                 const std::string runs = agentRuns();
                                 return !home_.recordedLines().empty() &&
                                        countOf(runs, "started") == countOf(runs, "ended");
                               }))
      << agentRuns() << presenterLog();
  EXPECT_THAT(home_.recordedLines(),
              ElementsAre("stand-in-token-1 "
                          "com.tamberlo.quorvel://notification/12/2027/invoice/1/inv-1"));
  EXPECT_THAT(presenterLog(), HasSubstr("with the server's activation token"));
}

// A run without a session bus (cron, ssh, a timer outside the session) cannot tell the presenter:
// the presenter sees the centre's state change by itself and shows the reminder when it is due.
TEST_F(DesktopEndToEndTest, AReminderAddedWithoutABusIsShownWhenItFallsDue) {
  startStandIn({});
  writeReminders({"Invoice 1 is due"}, testing::wallClockMs() + 3'600'000);
  CommandRun run = agent({"synchronize", temp_.file("input.json"), temp_.file("result")});
  ASSERT_EQ(testing::readIfPresent(temp_.file("result")), "OK") << run.err;
  ASSERT_TRUE(testing::waitFor(kDeadlineSeconds, [&] {
    return presenterLog().find("presenting the notifications of") != std::string::npos;
  })) << presenterLog();

  testing::makeDirsOrDie(temp_.file("no-runtime"));
  const std::int64_t dueMs = testing::wallClockMs() + 3000;
  writeReminders({"Invoice 1 is due", "Invoice 2 is due"}, dueMs - 1);
  run = testing::runCommand(QUORVEL_AGENT_PATH,
                            {"synchronize", temp_.file("input.json"), temp_.file("result")},
                            home_.environment({"DBUS_SESSION_BUS_ADDRESS=",
                                               "XDG_RUNTIME_DIR=" + temp_.file("no-runtime")}),
                            temp_.path());
  ASSERT_EQ(testing::readIfPresent(temp_.file("result")), "OK") << run.err;
  std::vector<Logged> shown;
  ASSERT_TRUE(testing::waitFor(kDeadlineSeconds,
                               [&] {
                                 shown = shownByStandIn();
                                 return shown.size() == 2;
                               }))
      << testing::readIfPresent(standInLogPath()) << presenterLog();
  // When it fell due, not at the presenter's hourly look (the machine may be busy: a few seconds).
  const double lateMs = shown[1].time * 1000 - static_cast<double>(dueMs);
  EXPECT_GE(lateMs, -50.0);
  EXPECT_LT(lateMs, 10'000.0);
  EXPECT_EQ(shown[1].summary, "Invoice 2 is due");
}

}  // namespace
}  // namespace quorvel
