// Runs the built quorvel-notifications-center in a temporary HOME and XDG_STATE_HOME.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <simdjson.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/agent_home.h"

namespace quorvel {
namespace {

using ::testing::HasSubstr;

using testing::CommandRun;

// Each run starts the built command as a new process. It gets the environment of the temporary
// home plus RECORD_FILE, with the temporary folder as its working directory.
class CenterCommandTest : public ::testing::Test {
 protected:
  // Where the command keeps its state inside the temporary folder.
  std::string stateFile() const {
    return temp_.file("state/quorvel-notifications/notification-center.json");
  }

  // Runs the command; its exit status is the test's to check.
  CommandRun run(const std::vector<std::string>& arguments) {
    // RECORD_FILE tells the recording agent script where to write.
    return testing::runCommand(QUORVEL_CENTER_PATH, arguments,
                               home_.environment({"RECORD_FILE=" + temp_.file("record")}),
                               temp_.path());
  }

  // Runs "show" and parses its output.
  simdjson::dom::element show() {
    // A failed run or bad JSON is reported without stopping the test. The returned element lives
    // in parser_ and is invalidated by the next parse, so callers use it before calling show
    // again.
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
    // The script writes to a temporary name and then renames it, so a test polling for the record
    // never reads a partial write. "$#" is the argument count.
    testing::writeScript(path,
                         "printf '%s' \"$#\" > \"$RECORD_FILE.tmp\"\n"
                         "mv \"$RECORD_FILE.tmp\" \"$RECORD_FILE\"");
    return path;
  }

  // The state of a centre that nothing has changed yet.
  static void expectEmptyState(simdjson::dom::element state) {
    EXPECT_EQ(state["authorizationStatus"].get_int64().value(), 0);
    EXPECT_EQ(state["promptAnswer"].get_string().value(), "allow");
    for (const char* list : {"pending", "delivered", "responses"}) {
      EXPECT_EQ(state[list].get_array().value().size(), 0u) << list;
    }
  }

  testing::AgentHome home_;
  // temp_ refers into home_, so it must stay declared after home_.
  const testing::TempDir& temp_ = home_.dir();
  simdjson::dom::parser parser_;
};

TEST_F(CenterCommandTest, FreshCentreShowsTheEmptyState) { expectEmptyState(show()); }

// Minifying the raw member keeps a number apart from a quoted string. Each row expects the value
// its command maps to.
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
      {{"set-prompt-answer", "deny"}, "promptAnswer", "\"deny\""},
      {{"set-prompt-answer", "never"}, "promptAnswer", "\"never\""},
      {{"set-prompt-answer", "allow"}, "promptAnswer", "\"allow\""},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    CommandRun changed = run(cases[i].arguments);
    EXPECT_EQ(changed.status, 0) << "case " << i << ": " << changed.err;
    EXPECT_EQ(simdjson::minify(show()[cases[i].member]), cases[i].expected) << "case " << i;
  }
  // The state file the commands created is readable and writable by its owner only.
  struct stat info {};
  ASSERT_EQ(stat(stateFile().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// A far-future add first creates a state file. Every bad command must then exit with 2, print the
// prefixed message, and leave that file byte for byte as it was.
TEST_F(CenterCommandTest, BadCommandsAndValuesExitWithStatusTwoAndChangeNothing) {
  ASSERT_EQ(run({"add", "quorvel.kept", "--at", "99999999999999"}).status, 0);
  const std::string before = testing::readFileOrDie(stateFile());
  const std::string agent = recordingAgent();
  const std::vector<std::string> cases[] = {
      {},
      {"frobnicate"},
      {"Show"},
      {"show", "extra"},
      {"set-authorization"},
      {"set-authorization", "Authorized"},
      {"set-prompt-answer", "yes"},
      {"add"},
      {"add", "--title", "t"},
      {"add", "x", "--at", "soon"},
      {"add", "x", "--at", "12.5"},
      {"add", "x", "--colour", "red"},
      {"add", "x", "--title"},
      {"add", "\xFF"},
      {"click", "quorvel.missing", "--agent", agent},
      {"click", "quorvel.kept", "--agent", temp_.file("no-such-agent")},
      {"reset", "now"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    CommandRun bad = run(cases[i]);
    EXPECT_EQ(bad.status, 2) << "case " << i;
    EXPECT_THAT(bad.err, HasSubstr("quorvel-notifications-center: ")) << "case " << i;
    EXPECT_EQ(testing::readFileOrDie(stateFile()), before) << "case " << i;
  }
  // No row, not even a click with a real agent, may start the agent.
  EXPECT_FALSE(std::filesystem::exists(temp_.file("record")));
}

// The far-future request stays pending with its fields and deep link. The one with no --at is
// delivered by the next access, here show.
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

// A click queues a response with the default action identifier and a copy of the clicked
// notification.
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
  // The agent may start after the command returns, so this polls until the record appears or
  // waitFor gives up.
  testing::waitFor(60, [&] { return std::filesystem::exists(record); });
  ASSERT_TRUE(std::filesystem::exists(record)) << "the agent was not started";
  // "0" is the argument count the script recorded.
  EXPECT_EQ(testing::readFileOrDie(record), "0");
}

// After every kind of change, reset leaves the same state as a fresh centre.
TEST_F(CenterCommandTest, ResetForgetsEverything) {
  ASSERT_EQ(run({"set-authorization", "authorized"}).status, 0);
  ASSERT_EQ(run({"set-prompt-answer", "never"}).status, 0);
  ASSERT_EQ(run({"add", "quorvel.a", "--at", "99999999999999"}).status, 0);
  ASSERT_EQ(run({"add", "quorvel.b"}).status, 0);
  ASSERT_EQ(run({"reset"}).status, 0);

  expectEmptyState(show());
}

// Help exits with 0, goes to standard output only, and lists the click command.
TEST_F(CenterCommandTest, HelpGoesToStandardOutput) {
  CommandRun help = run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_THAT(help.out, HasSubstr("Usage: quorvel-notifications-center"));
  EXPECT_THAT(help.out, HasSubstr("click IDENTIFIER"));
  EXPECT_EQ(help.err, "");
}

}  // namespace
}  // namespace quorvel
