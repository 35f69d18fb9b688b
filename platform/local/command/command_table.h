// The command table of quorvel-notifications-center: its commands with their operands and
// options, parsed by getopt_long, their usage texts, and the dispatch to each command.
#ifndef QUORVEL_PLATFORM_LOCAL_COMMAND_COMMAND_TABLE_H_
#define QUORVEL_PLATFORM_LOCAL_COMMAND_COMMAND_TABLE_H_

#include <cstddef>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// Exit statuses of the command.
inline constexpr int kCenterCommandOk = 0;
inline constexpr int kCenterCommandFailed = 1;      // the state, the agent or the identifier failed
inline constexpr int kCenterCommandUsageError = 2;  // bad command or value; nothing changed

// The outcome of one command: an exit status and a line for standard error (without the
// program's name, which is put before it): why the command failed, or a notice of one that
// succeeded; none when it is empty.
struct CenterCommandOutcome {
  int status = kCenterCommandOk;
  std::string message;
};

// A command's operands and the values of the options it was given, after parsing.
struct CenterCommandArguments {
  std::vector<std::string> operands;
  // By long name without "--"; a flag has the empty value. The last of repeated options counts.
  std::map<std::string, std::string, std::less<>> options;

  // The option's value, or nullptr when it was not given.
  const std::string* option(std::string_view name) const;
};

// One option of a command: "--NAME VALUE" or "--NAME=VALUE" (or "--NAME" alone for a flag).
struct CenterCommandOption {
  std::string_view name;       // without "--"
  std::string_view valueName;  // as the usage shows the value, such as "TEXT"; empty: a flag
  std::string_view help;       // one line
};

// One command of the table: its name, what it takes, its usage text and what it does.
struct CenterCommand {
  std::string_view name;
  std::string_view operands{};  // as the usage shows them, such as "IDENTIFIER"; may be empty
  std::size_t minOperands = 0;
  std::size_t maxOperands = 0;
  std::vector<CenterCommandOption> options{};  // besides --help, which every command has
  std::string_view summary{};                  // one line for the list of commands
  std::string_view description{};              // more lines for COMMAND --help; may be empty
  // Runs the command with arguments that the parser has checked against the above. Results go
  // to `out`; `err` takes notices of a command that succeeds.
  std::function<CenterCommandOutcome(const CenterCommandArguments&, std::ostream& out,
                                     std::ostream& err)>
      run;
};

// Runs one command line (`arguments` without the program name) against `commands`: a command and
// its arguments, "COMMAND --help", or "--help", "-h", "help [COMMAND]" or "--version" alone.
// Options are parsed by getopt_long: "--name value" and "--name=value", in any order with the
// operands, an unambiguous prefix of a name, and "--" before operands that begin with "-".
// Results go to `out`, messages to `err`; returns one of the exit statuses above. Not safe for
// concurrent use (getopt_long keeps global state).
int runCenterCommand(const std::vector<CenterCommand>& commands,
                     const std::vector<std::string>& arguments, std::ostream& out,
                     std::ostream& err);

}  // namespace quorvel

#endif  // QUORVEL_PLATFORM_LOCAL_COMMAND_COMMAND_TABLE_H_
