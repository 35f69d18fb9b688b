#include "tests/platform/linux/e2e/agent_home.h"

#include <gtest/gtest.h>
#include <simdjson.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <chrono>
#include <sstream>

namespace quorvel::testing {

std::int64_t wallClockMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string readIfPresent(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return "";
  return readFileOrDie(path);
}

AgentHome::AgentHome() {
  makeDirsOrDie(file("home"));
  makeDirsOrDie(file("bin"));
  writeScript(file("bin/systemctl"), "printf '%s\\n' \"$*\" >> '" + file("systemctl-runs") + "'");
}

std::vector<std::string> AgentHome::environment(const std::vector<std::string>& extra) const {
  std::vector<std::string> environment = {"HOME=" + file("home"),
                                          "XDG_CONFIG_HOME=" + file("config"),
                                          "XDG_STATE_HOME=" + file("state"),
                                          "XDG_DATA_HOME=" + file("data"),
                                          "XDG_DATA_DIRS=" + file("system-data"),
                                          "PATH=" + file("bin") + ":/usr/bin:/bin",
                                          "RECORD=" + file("opened")};
  environment.insert(environment.end(), extra.begin(), extra.end());
  return environment;
}

CommandRun AgentHome::agent(const std::vector<std::string>& arguments,
                            const std::string& scratch) const {
  return runCommand(QUORVEL_AGENT_PATH, arguments, environment(),
                    scratch.empty() ? dir_.path() : scratch);
}

CommandRun AgentHome::center(const std::vector<std::string>& arguments) const {
  CommandRun run = runCommand(QUORVEL_CENTER_PATH, arguments, environment(), dir_.path());
  EXPECT_EQ(run.status, 0) << run.err;
  return run;
}

std::string AgentHome::operation(const std::string& word, const std::string& input,
                                 const std::vector<std::string>& extra) const {
  writeFileOrDie(file("input.json"), input);
  std::vector<std::string> arguments = {word, file("input.json"), file("result")};
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  CommandRun run = agent(arguments);
  EXPECT_EQ(run.status, 0) << word;
  EXPECT_EQ(withoutLogLines(run.err), "") << word;
  return result();
}

std::string AgentHome::result() const {
  struct stat info {};
  if (lstat(file("result").c_str(), &info) != 0) return "<none>";
  return readFileOrDie(file("result"));
}

std::string AgentHome::settingsFolder() const { return file("config/quorvel-notifications"); }
std::string AgentHome::stateFolder() const { return file("state/quorvel-notifications"); }
std::string AgentHome::settingsPath() const { return settingsFolder() + "/defaults.plist"; }
std::string AgentHome::statePath() const { return stateFolder() + "/notification-center.json"; }
std::string AgentHome::unitFolder() const { return file("config/systemd/user"); }
std::string AgentHome::servicePath() const {
  return unitFolder() + "/com.tamberlo.quorvel.notification-refresh.service";
}
std::string AgentHome::timerPath() const {
  return unitFolder() + "/com.tamberlo.quorvel.notification-refresh.timer";
}
std::vector<std::string> AgentHome::systemctlRuns() const {
  std::vector<std::string> lines;
  std::istringstream runs(readIfPresent(file("systemctl-runs")));
  for (std::string line; std::getline(runs, line);) lines.push_back(line);
  return lines;
}

void AgentHome::eachEntry(
    const char* list,
    const std::function<void(std::string identifier, std::string json)>& visit) const {
  const std::string shown = center({"show"}).out;
  simdjson::dom::parser parser;
  simdjson::dom::element state;
  if (parser.parse(shown).get(state) != simdjson::SUCCESS) {
    ADD_FAILURE() << "show printed no JSON: " << shown;
    return;
  }
  for (auto entry : state[list].get_array()) {
    // A waiting response names its notification's identifier inside the notification.
    auto identifier = entry["identifier"];
    if (identifier.error()) identifier = entry["notification"]["identifier"];
    visit(std::string(identifier.get_string().value_unsafe()), simdjson::to_string(entry));
  }
}

std::map<std::string, std::string> AgentHome::entries(const char* list) const {
  std::map<std::string, std::string> out;
  eachEntry(list, [&](std::string identifier, std::string json) {
    out[std::move(identifier)] = std::move(json);
  });
  return out;
}

std::multiset<std::string> AgentHome::listed(const char* list) const {
  std::multiset<std::string> out;
  eachEntry(list, [&](std::string identifier, std::string) { out.insert(std::move(identifier)); });
  return out;
}

std::string AgentHome::makeHostApplication(const std::string& folder) const {
  makeDirsOrDie(folder);
  const std::string executable = folder + "/quorvel";
  writeScript(executable, "exit 0");
  // Exec quoting (a backslash before ", `, $ and \, "%%" for "%"), then the key file's escapes.
  std::string quoted = "\"";
  for (char c : executable) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += "\"";
  std::string value;
  for (char c : quoted) {
    if (c == '\\') {
      value += "\\\\";
    } else if (c == '\r') {
      value += "\\r";
    } else {
      value += c;
    }
  }
  makeDirsOrDie(file("data/applications"));
  writeFileOrDie(file("data/applications/com.tamberlo.quorvel.desktop"),
                 "[Desktop Entry]\nType=Application\nName=Quorvel\nExec=" + value + " %U\n");
  return executable;
}

std::vector<std::string> AgentHome::recordedLines() const {
  std::vector<std::string> lines;
  const std::string record = readIfPresent(file("opened"));
  for (std::size_t start = 0, end; (end = record.find('\n', start)) != std::string::npos;
       start = end + 1) {
    lines.push_back(record.substr(start, end - start));
  }
  return lines;
}

std::string withoutLogLines(const std::string& err) {
  if (access(_PATH_LOG, F_OK) == 0) return err;
  std::string kept;
  std::size_t begin = 0;
  while (begin < err.size()) {
    std::size_t end = err.find('\n', begin);
    end = end == std::string::npos ? err.size() : end + 1;
    if (err.compare(begin, 23, "quorvel-notifications: ") != 0)
      kept += err.substr(begin, end - begin);
    begin = end;
  }
  return kept;
}

}  // namespace quorvel::testing
