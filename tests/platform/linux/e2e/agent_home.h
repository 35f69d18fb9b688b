// A temporary home for end-to-end tests of the built programs: HOME, XDG_CONFIG_HOME,
// XDG_STATE_HOME, XDG_DATA_HOME and XDG_DATA_DIRS, a "bin" folder first on PATH for recording
// stand-ins (xdg-open; systemctl, there from the start, since no systemd user manager runs for
// the home), and helpers to run the agent and the companion command there and read what they
// left.
#ifndef QUORVEL_TESTS_PLATFORM_LINUX_E2E_AGENT_HOME_H_
#define QUORVEL_TESTS_PLATFORM_LINUX_E2E_AGENT_HOME_H_

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/support/subprocess.h"
#include "tests/support/temp_dir.h"

namespace quorvel::testing {

// Milliseconds since the epoch, now.
std::int64_t wallClockMs();

class AgentHome {
 public:
  AgentHome();

  const TempDir& dir() const { return dir_; }
  std::string file(std::string_view relative) const { return dir_.file(relative); }
  // HOME, XDG_CONFIG_HOME, XDG_STATE_HOME, XDG_DATA_HOME (file("data")), XDG_DATA_DIRS
  // (file("system-data")), PATH (bin first) and RECORD (a file that recording scripts may append
  // to: file("opened")), plus `extra`.
  std::vector<std::string> environment(const std::vector<std::string>& extra = {}) const;

  // Runs the agent with `arguments` and waits for it to end.
  CommandRun agent(const std::vector<std::string>& arguments,
                   const std::string& scratch = std::string()) const;
  // Runs quorvel-notifications-center; a status other than 0 fails the test.
  CommandRun center(const std::vector<std::string>& arguments) const;
  // Writes `input` to file("input.json"), runs `word` with it, file("result") and `extra`, and
  // returns the result file's content.
  std::string operation(const std::string& word, const std::string& input = "[]",
                        const std::vector<std::string>& extra = {}) const;
  // The result file's content, or "<none>" when there is none.
  std::string result() const;

  std::string settingsFolder() const;
  std::string stateFolder() const;
  std::string settingsPath() const;
  std::string statePath() const;
  // The background refresh job's systemd units, and the argument lists the systemctl stand-in was
  // run with, one line each ("--user daemon-reload").
  std::string unitFolder() const;
  std::string servicePath() const;
  std::string timerPath() const;
  std::vector<std::string> systemctlRuns() const;

  // What "show" prints of one list of the centre's state, by identifier (a waiting response by
  // its notification's identifier): the whole entry as JSON text, or how often it occurs.
  std::map<std::string, std::string> entries(const char* list) const;
  std::multiset<std::string> listed(const char* list) const;

  // The host application as a Linux desktop installs it: an executable in `folder` and the desktop
  // entry com.tamberlo.quorvel.desktop in the user's applications folder, whose Exec names it
  // (quoted as desktop entries quote). Returns the executable's path.
  std::string makeHostApplication(const std::string& folder) const;
  // The lines that recording scripts wrote to file("opened"), in order.
  std::vector<std::string> recordedLines() const;

 private:
  void eachEntry(const char* list,
                 const std::function<void(std::string identifier, std::string json)>& visit) const;

  TempDir dir_;
};

// The whole file, or an empty string when it does not exist (yet).
std::string readIfPresent(const std::string& path);

// What the agent wrote to standard error besides its own log lines ("quorvel-notifications: …"),
// which it writes there only where the machine has no system log socket.
std::string withoutLogLines(const std::string& err);

}  // namespace quorvel::testing

#endif  // QUORVEL_TESTS_PLATFORM_LINUX_E2E_AGENT_HOME_H_
