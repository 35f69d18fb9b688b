// Runs the built quorvel-notifications-center in a temporary HOME and XDG_STATE_HOME.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <simdjson.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/version.h"
#include "tests/platform/linux/e2e/agent_home.h"

namespace quorvel {
namespace {

using ::testing::HasSubstr;

using testing::CommandRun;

class CenterCommandTest : public ::testing::Test {
 protected:
  std::string stateFile() const {
    return temp_.file("state/quorvel-notifications/notification-center.json");
  }

  // Runs the command; its exit status is the test's to check.
  CommandRun run(const std::vector<std::string>& arguments) {
    return testing::runCommand(QUORVEL_CENTER_PATH, arguments,
                               home_.environment({"RECORD_FILE=" + temp_.file("record")}),
                               temp_.path());
  }

  // Runs "show" and parses its output.
  simdjson::dom::element show() {
    CommandRun shown = run({"show"});
    EXPECT_EQ(shown.status, 0) << shown.err;
    simdjson::dom::element root;
    auto error = parser_.parse(shown.out).get(root);
    EXPECT_FALSE(error) << shown.out;
    return root;
  }

  // Writes a script that records how many arguments it was started with.
  std::string recordingAgent() {
    std::string path = temp_.file("agent.sh");
    testing::writeScript(path,
                         "printf '%s' \"$#\" > \"$RECORD_FILE.tmp\"\n"
                         "mv \"$RECORD_FILE.tmp\" \"$RECORD_FILE\"");
    return path;
  }

  static void expectEmptyState(simdjson::dom::element state) {
    EXPECT_EQ(state["authorizationStatus"].get_int64().value(), 0);
    EXPECT_EQ(state["promptAnswer"].get_string().value(), "allow");
    for (const char* list : {"pending", "delivered", "responses"}) {
      EXPECT_EQ(state[list].get_array().value().size(), 0u) << list;
    }
  }

  testing::AgentHome home_;
  const testing::TempDir& temp_ = home_.dir();
  simdjson::dom::parser parser_;
};

TEST_F(CenterCommandTest, FreshCentreShowsTheEmptyState) { expectEmptyState(show()); }

// The desktop starts "serve" at every login of every user of the machine: for one who never used
// the host (no centre state) it ends at once, before it looks for a session bus, and leaves the
// home folder as it was. Once there is a state, it goes on to the bus (none here).
TEST_F(CenterCommandTest, ServeForAUserWithoutStateEndsAtOnceAndMakesNothing) {
  testing::makeDirsOrDie(temp_.file("runtime"));
  ASSERT_EQ(chmod(temp_.file("runtime").c_str(), 0700), 0);  // as a runtime folder is
  auto everything = [&] {
    std::vector<std::string> paths;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(temp_.path())) {
      // Not the test's own capture of the command's output.
      if (!entry.path().filename().string().starts_with(".command-")) {
        paths.push_back(entry.path().string());
      }
    }
    std::sort(paths.begin(), paths.end());
    return paths;
  };
  const std::vector<std::string> before = everything();
  const std::vector<std::string> session = {
      "DBUS_SESSION_BUS_ADDRESS=unix:path=" + temp_.file("no-bus"),
      "XDG_RUNTIME_DIR=" + temp_.file("runtime")};
  CommandRun served =
      testing::runCommand(QUORVEL_CENTER_PATH, {"serve"}, home_.environment(session), temp_.path());
  EXPECT_EQ(served.status, 0) << served.err;
  EXPECT_THAT(served.err, HasSubstr("serve: nothing to present: no notification centre state"));
  EXPECT_LT(served.seconds, 2.0);
  EXPECT_EQ(everything(), before);

  ASSERT_EQ(run({"set-authorization", "authorized"}).status, 0);
  served =
      testing::runCommand(QUORVEL_CENTER_PATH, {"serve"}, home_.environment(session), temp_.path());
  EXPECT_EQ(served.status, 1) << served.err;
  EXPECT_THAT(served.err, HasSubstr("cannot connect to the session bus"));
}

TEST_F(CenterCommandTest, SettingsCommandsChangeTheState) {
  struct Case {
    std::vector<std::string> arguments;
    const char* member;
    std::string_view expected;
  } cases[] = {
      {{"set-authorization", "authorized"}, "authorizationStatus", "2"},
      {{"set-authorization", "provisional"}, "authorizationStatus", "3"},
      {{"set-authorization", "denied"}, "authorizationStatus", "1"},
      {{"set-authorization", "not-determined"}, "authorizationStatus", "0"},
      // "show" names the status as set-authorization takes it.
      {{"set-authorization", "provisional"}, "authorization", "\"provisional\""},
      {{"set-authorization", "denied"}, "authorization", "\"denied\""},
      {{"set-authorization", "not-determined"}, "authorization", "\"not-determined\""},
      {{"set-authorization", "authorized"}, "authorization", "\"authorized\""},
      {{"set-prompt-answer", "deny"}, "promptAnswer", "\"deny\""},
      {{"set-prompt-answer", "never"}, "promptAnswer", "\"never\""},
      {{"set-prompt-answer", "allow"}, "promptAnswer", "\"allow\""},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    CommandRun changed = run(cases[i].arguments);
    EXPECT_EQ(changed.status, 0) << "case " << i << ": " << changed.err;
    EXPECT_EQ(simdjson::minify(show()[cases[i].member]), cases[i].expected) << "case " << i;
  }
  struct stat info {};
  ASSERT_EQ(stat(stateFile().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(CenterCommandTest, BadCommandsAndValuesExitWithStatusTwoAndChangeNothing) {
  ASSERT_EQ(run({"add", "quorvel.kept", "--at", "99999999999999"}).status, 0);
  const std::string before = testing::readFileOrDie(stateFile());
  const std::string agent = recordingAgent();
  const std::string missingAgent = temp_.file("no-such-agent");
  struct Case {
    std::vector<std::string> arguments;
    std::string message;  // what the message says, after the program's name
  } cases[] = {
      {{}, "missing command"},
      {{"frobnicate"}, "unknown command \"frobnicate\" (see --help)"},
      {{"Show"}, "unknown command \"Show\""},
      {{"--frobnicate"}, "unknown option \"--frobnicate\""},
      {{"--version", "show"}, "--version: unexpected argument \"show\""},
      {{"help", "frobnicate"}, "help: unknown command \"frobnicate\""},
      {{"show", "extra"}, "show: unexpected argument \"extra\""},
      {{"show", "--colour"}, "show: unknown or ambiguous option \"--colour\""},
      {{"set-authorization"}, "set-authorization: missing STATUS"},
      {{"set-authorization", "Authorized"}, "set-authorization: unknown status \"Authorized\""},
      {{"set-authorization", "2"}, "set-authorization: unknown status \"2\""},
      {{"set-prompt-answer", "yes"}, "set-prompt-answer: unknown answer \"yes\""},
      {{"add"}, "add: missing IDENTIFIER"},
      {{"add", ""}, "add: the identifier is empty"},
      {{"add", "--title", "t"}, "add: missing IDENTIFIER"},
      {{"add", "x", "y"}, "add: unexpected argument \"y\""},
      {{"add", "x", "--at", "soon"},
       "add: --at: \"soon\" is not an ISO 8601 time: expected 4 digits of the year at character 1"},
      {{"add", "x", "--at=12.5"}, "add: --at: \"12.5\" is not an ISO 8601 time"},
      {{"add", "x", "--at", "2026-12-13T09:30"},
       "add: --at: \"2026-12-13T09:30\" is not an ISO 8601 time: no zone"},
      {{"add", "x", "--at=2026-02-29T09:30Z"},
       "add: --at: \"2026-02-29T09:30Z\" is not an ISO 8601 time: no such day in that month at "
       "character 9"},
      {{"add", "x", "--at", "10000-01-01T00:00Z"},
       "add: --at: \"10000-01-01T00:00Z\" is not an ISO 8601 time: expected '-' after the year"},
      {{"add", "x", "--at", "9223372036854775808"},
       "add: --at: \"9223372036854775808\" is beyond the milliseconds that can be kept"},
      {{"add", "x", "--colour", "red"}, "add: unknown or ambiguous option \"--colour\""},
      {{"add", "x", "--colour=red"}, "add: unknown or ambiguous option \"--colour\""},
      {{"add", "x", "-t", "T"}, "add: unknown option \"-t\""},
      {{"add", "x", "--title"}, "add: option --title needs a value"},
      {{"add", "x", "--help=yes"}, "add: option --help takes no value"},
      {{"add", "\xFF"}, "add: the identifier or a text is not UTF-8"},
      {{"click", "quorvel.kept", "--agent", missingAgent},
       "click: --agent: \"" + missingAgent + "\" is not an executable file"},
      {{"reset", "now"}, "reset: unexpected argument \"now\""},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    CommandRun bad = run(cases[i].arguments);
    EXPECT_EQ(bad.status, 2) << "case " << i;
    EXPECT_THAT(bad.err, HasSubstr("quorvel-notifications-center: " + cases[i].message))
        << "case " << i;
    EXPECT_EQ(bad.out, "") << "case " << i;
    EXPECT_EQ(testing::readFileOrDie(stateFile()), before) << "case " << i;
  }
  EXPECT_FALSE(std::filesystem::exists(temp_.file("record")));
}

TEST_F(CenterCommandTest, ClickOfAnUnknownIdentifierFailsAndStartsNoAgent) {
  ASSERT_EQ(run({"add", "quorvel.kept", "--at", "99999999999999"}).status, 0);
  const std::string before = testing::readFileOrDie(stateFile());
  CommandRun clicked = run({"click", "quorvel.missing", "--agent", recordingAgent()});
  EXPECT_EQ(clicked.status, 1);
  EXPECT_THAT(clicked.err, HasSubstr("quorvel-notifications-center: click: no pending or "
                                     "delivered notification has the identifier "
                                     "\"quorvel.missing\""));
  EXPECT_EQ(testing::readFileOrDie(stateFile()), before);
  EXPECT_FALSE(std::filesystem::exists(temp_.file("record")));
}

// Options take their values in both forms, anywhere after the command, and --at takes ISO 8601
// times with their zone as well as milliseconds.
TEST_F(CenterCommandTest, AddTakesBothOptionFormsAndIsoTimes) {
  struct Case {
    std::vector<std::string> arguments;
    std::int64_t fireAt;
  } cases[] = {
      {{"add", "a", "--at", "99999999999999", "--title", "T"}, 99999999999999},
      {{"add", "--title=T", "--at=2999-01-01T00:00:00Z", "a"}, 32472144000000},
      {{"add", "a", "--title", "T", "--at", "2999-01-01T01:00+01:00"}, 32472144000000},
      {{"add", "--at=2999-01-01T00:00:00.250-00:30", "--title", "T", "--", "a"}, 32472145800250},
      {{"add", "--tit=T", "a", "--at", "2999-01-01T00:00Z"}, 32472144000000},
      {{"add", "a", "--title", "T", "--at=-5"}, -5},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    CommandRun added = run(cases[i].arguments);
    ASSERT_EQ(added.status, 0) << "case " << i << ": " << added.err;
    simdjson::dom::element state = show();
    simdjson::dom::array list = state[cases[i].fireAt < 0 ? "delivered" : "pending"].get_array();
    ASSERT_EQ(list.size(), 1u) << "case " << i;
    EXPECT_EQ(list.at(0)["identifier"].get_string().value(), "a") << "case " << i;
    EXPECT_EQ(list.at(0)["title"].get_string().value(), "T") << "case " << i;
    EXPECT_EQ(list.at(0)["fireAt"].get_int64().value(), cases[i].fireAt) << "case " << i;
    ASSERT_EQ(run({"reset"}).status, 0);
  }
  CommandRun dashed = run({"add", "--title", "T", "--", "-leading-dash"});
  ASSERT_EQ(dashed.status, 0) << dashed.err;
  EXPECT_EQ(show()["delivered"].at(0)["identifier"].get_string().value(), "-leading-dash");
}

// "serve" that cannot start the presenter says why on standard error: a state folder that the
// user's folders refuse (status 1, before the agent is looked at), an agent that is no
// executable file (2), no session bus (1). Here no session bus runs.
TEST_F(CenterCommandTest, ServeSaysWhyItCannotRun) {
  const std::string missingAgent = temp_.file("no-such-agent");
  struct Case {
    std::vector<std::string> environment;
    std::string agent;
    int status;
    std::string message;  // the start of standard error
  } cases[] = {
      {{"HOME=/", "PATH=/usr/bin:/bin"},
       missingAgent,
       1,
       "quorvel-notifications-center: serve: the home folder (/) is the root folder: the agent "
       "keeps no files there\n"},
      {home_.environment(), missingAgent, 2,
       "quorvel-notifications-center: serve: the agent \"" + missingAgent +
           "\" is not an executable file\n"},
      {home_.environment(), recordingAgent(), 1,
       "quorvel-notifications-center: serve: cannot connect to the session bus: "},  // and why
  };
  // A user of the host: serve for one without a centre state ends at once
  // (ServeForAUserWithoutStateEndsAtOnceAndMakesNothing).
  ASSERT_EQ(run({"set-authorization", "authorized"}).status, 0);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    CommandRun served =
        testing::runCommand(QUORVEL_CENTER_PATH, {"serve", "--agent", cases[i].agent},
                            cases[i].environment, temp_.path());
    EXPECT_EQ(served.status, cases[i].status) << "case " << i << ": " << served.err;
    EXPECT_EQ(served.err.substr(0, cases[i].message.size()), cases[i].message) << "case " << i;
    EXPECT_EQ(std::count(served.err.begin(), served.err.end(), '\n'), 1) << "case " << i;
    EXPECT_EQ(served.out, "") << "case " << i;
  }
  EXPECT_FALSE(std::filesystem::exists(temp_.file("record")));
}

TEST_F(CenterCommandTest, CorruptStateIsSetAsideAndReported) {
  const std::string corrupt = R"({"pending": 5})";
  const std::string folder = std::filesystem::path(stateFile()).parent_path().string();
  testing::makeDirsOrDie(folder);
  testing::writeFileOrDie(stateFile(), corrupt);
  CommandRun shown = run({"show"});
  ASSERT_EQ(shown.status, 0) << shown.err;
  expectEmptyState(parser_.parse(shown.out).value());
  const auto aside = testing::entriesStartingWith(folder, "notification-center.json.corrupt-");
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(testing::readFileOrDie(aside[0]), corrupt);
  EXPECT_EQ(shown.err, "quorvel-notifications-center: set aside the corrupt file " + stateFile() +
                           " as " + aside[0] +
                           " and started afresh: \"pending\" is not an array\n");
  EXPECT_EQ(run({"show"}).err, "") << "reported once";
}

TEST_F(CenterCommandTest, AddSchedulesAndDeliversAtTheNextAccess) {
  CommandRun added =
      run({"add", "quorvel.later", "--title", "Tax return", "--body", "Due \"soon\"", "--at",
           "99999999999999", "--deep-link", "com.tamberlo.quorvel://notification/b/f/k/e/1"});
  ASSERT_EQ(added.status, 0) << added.err;
  ASSERT_EQ(run({"add", "quorvel.now"}).status, 0);

  simdjson::dom::element state = show();
  simdjson::dom::array pending = state["pending"].get_array();
  ASSERT_EQ(pending.size(), 1u);
  simdjson::dom::element later = pending.at(0);
  EXPECT_EQ(later["identifier"].get_string().value(), "quorvel.later");
  EXPECT_EQ(later["title"].get_string().value(), "Tax return");
  EXPECT_EQ(later["body"].get_string().value(), "Due \"soon\"");
  EXPECT_EQ(later["fireAt"].get_int64().value(), 99999999999999);
  EXPECT_EQ(later["userInfo"]["deepLink"].get_string().value(),
            "com.tamberlo.quorvel://notification/b/f/k/e/1");
  simdjson::dom::array delivered = state["delivered"].get_array();
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered.at(0)["identifier"].get_string().value(), "quorvel.now");
}

TEST_F(CenterCommandTest, ClickQueuesAResponseAndStartsTheAgentWithoutArguments) {
  ASSERT_EQ(run({"add", "quorvel.clicked", "--title", "T"}).status, 0);
  CommandRun clicked = run({"click", "quorvel.clicked", "--agent", recordingAgent()});
  ASSERT_EQ(clicked.status, 0) << clicked.err;

  simdjson::dom::array responses = show()["responses"].get_array();
  ASSERT_EQ(responses.size(), 1u);
  simdjson::dom::element response = responses.at(0);
  EXPECT_EQ(response["notification"]["identifier"].get_string().value(), "quorvel.clicked");
  EXPECT_EQ(response["notification"]["title"].get_string().value(), "T");
  EXPECT_EQ(response["actionIdentifier"].get_string().value(),
            "com.apple.UNNotificationDefaultActionIdentifier");

  const std::string record = temp_.file("record");
  testing::waitFor(60, [&] { return std::filesystem::exists(record); });
  ASSERT_TRUE(std::filesystem::exists(record)) << "the agent was not started";
  EXPECT_EQ(testing::readFileOrDie(record), "0");
}

TEST_F(CenterCommandTest, ResetForgetsEverything) {
  ASSERT_EQ(run({"set-authorization", "authorized"}).status, 0);
  ASSERT_EQ(run({"set-prompt-answer", "never"}).status, 0);
  ASSERT_EQ(run({"add", "quorvel.a", "--at", "99999999999999"}).status, 0);
  ASSERT_EQ(run({"add", "quorvel.b"}).status, 0);
  ASSERT_EQ(run({"reset"}).status, 0);

  expectEmptyState(show());
}

TEST_F(CenterCommandTest, HelpAndVersionGoToStandardOutputAndChangeNothing) {
  struct Case {
    std::vector<std::string> arguments;
    std::string text;  // part of the output
  } cases[] = {
      {{"--help"}, "Usage: quorvel-notifications-center COMMAND [ARGUMENTS]"},
      {{"-h"}, "  click IDENTIFIER"},
      {{"help"}, "  set-authorization STATUS"},
      {{"--version"}, "quorvel-notifications-center " + std::string(kVersion) + "\n"},
      {{"show", "--help"}, "Usage: quorvel-notifications-center show\n"},
      {{"set-authorization", "--help"},
       "Usage: quorvel-notifications-center set-authorization STATUS"},
      {{"set-prompt-answer", "-h"}, "Usage: quorvel-notifications-center set-prompt-answer ANSWER"},
      {{"add", "--help"},
       "Usage: quorvel-notifications-center add IDENTIFIER [--title TEXT] [--body TEXT] [--at "
       "TIME] "
       "[--deep-link URL]"},
      {{"add", "x", "--title", "T", "--help"}, "  --at TIME"},
      {{"help", "click"}, "Usage: quorvel-notifications-center click IDENTIFIER [--agent PATH]"},
      {{"reset", "--help"}, "Usage: quorvel-notifications-center reset\n"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    CommandRun help = run(cases[i].arguments);
    EXPECT_EQ(help.status, 0) << "case " << i;
    EXPECT_THAT(help.out, HasSubstr(cases[i].text)) << "case " << i;
    EXPECT_EQ(help.err, "") << "case " << i;
  }
  EXPECT_FALSE(std::filesystem::exists(stateFile())) << "help changed the state";
}

}  // namespace
}  // namespace quorvel
