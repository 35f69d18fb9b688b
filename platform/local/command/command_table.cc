#include "platform/local/command/command_table.h"

#include <getopt.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "base/version.h"

namespace quorvel {

namespace {

constexpr std::string_view kProgram = "quorvel-notifications-center";

constexpr std::string_view kUsageHead =
    "Usage: quorvel-notifications-center COMMAND [ARGUMENTS]\n"
    "       quorvel-notifications-center COMMAND --help | --help | --version\n"
    "Looks at and steers the local notification centre of the current user.\n"
    "\n"
    "Commands:\n";

constexpr std::string_view kUsageTail =
    "\n"
    "Options take their value as --name VALUE or --name=VALUE, before or after the operands.\n"
    "The state lives in $XDG_STATE_HOME/quorvel-notifications/notification-center.json\n"
    "(default ~/.local/state/...). Exit status: 0 done, 1 the state, the agent or the\n"
    "identifier failed, 2 a bad command, option or value (nothing changed).\n";

CenterCommandOutcome usageError(std::string message) {
  return CenterCommandOutcome{kCenterCommandUsageError, std::move(message)};
}

// "name OPERANDS [--option VALUE]...", as the usage shows a command.
std::string synopsis(const CenterCommand& command) {
  std::string text(command.name);
  if (!command.operands.empty()) text += " " + std::string(command.operands);
  for (const CenterCommandOption& option : command.options) {
    text += " [--" + std::string(option.name);
    if (!option.valueName.empty()) text += " " + std::string(option.valueName);
    text += "]";
  }
  return text;
}

std::string generalUsage(const std::vector<CenterCommand>& commands) {
  std::string text(kUsageHead);
  for (const CenterCommand& command : commands) {
    std::string head = "  " + std::string(command.name);
    if (!command.operands.empty()) head += " " + std::string(command.operands);
    head.resize(std::max<std::size_t>(head.size() + 2, 28), ' ');
    text += head + std::string(command.summary) + "\n";
  }
  return text + std::string(kUsageTail);
}

std::string commandUsage(const CenterCommand& command) {
  std::string text = "Usage: " + std::string(kProgram) + " " + synopsis(command) + "\n" +
                     std::string(command.summary) + "\n";
  if (!command.description.empty()) text += "\n" + std::string(command.description);
  text += "\nOptions:\n";
  auto line = [&](std::string head, std::string_view help) {
    head = "  " + head;
    head.resize(std::max<std::size_t>(head.size() + 2, 24), ' ');
    text += head + std::string(help) + "\n";
  };
  for (const CenterCommandOption& option : command.options) {
    line("--" + std::string(option.name) +
             (option.valueName.empty() ? "" : " " + std::string(option.valueName)),
         option.help);
  }
  line("--help", "show this text");
  return text;
}

// Parses a command's arguments (after its name) with getopt_long. Sets `helpWanted` instead of
// parsing on when --help comes.
std::optional<CenterCommandOutcome> parseCommandArguments(const CenterCommand& command,
                                                          const std::vector<std::string>& words,
                                                          CenterCommandArguments& parsed,
                                                          bool& helpWanted) {
  const std::string where = std::string(command.name) + ": ";
  // Option values past those of the table's options stand for --help.
  const int helpValue = 256 + static_cast<int>(command.options.size());
  std::vector<std::string> names;
  names.reserve(command.options.size() + 1);
  std::vector<::option> longOptions;
  for (std::size_t i = 0; i < command.options.size(); ++i) {
    names.emplace_back(command.options[i].name);
    longOptions.push_back(
        ::option{names.back().c_str(),
                 command.options[i].valueName.empty() ? no_argument : required_argument, nullptr,
                 256 + static_cast<int>(i)});
  }
  longOptions.push_back(::option{"help", no_argument, nullptr, helpValue});
  longOptions.push_back(::option{nullptr, 0, nullptr, 0});

  std::vector<std::string> argv{std::string(kProgram) + " " + std::string(command.name)};
  argv.insert(argv.end(), words.begin(), words.end());
  std::vector<char*> pointers;
  for (std::string& word : argv) pointers.push_back(word.data());
  pointers.push_back(nullptr);
  const int argc = static_cast<int>(argv.size());

  // "-": operands come back in order as value 1 (whatever POSIXLY_CORRECT says); ":": a missing
  // value comes back as ':'. 0 starts getopt afresh; its own messages are off.
  optind = 0;
  opterr = 0;
  int found = 0;
  while ((found = getopt_long(argc, pointers.data(), "-:h", longOptions.data(), nullptr)) != -1) {
    const std::string given = optind > 0 && optind <= argc ? argv[optind - 1] : std::string();
    const std::string givenName = given.substr(0, given.find('='));
    if (found == 1) {
      parsed.operands.emplace_back(optarg);
    } else if (found == 'h' || found == helpValue) {
      helpWanted = true;
      return std::nullopt;
    } else if (found >= 256) {
      const CenterCommandOption& known = command.options[static_cast<std::size_t>(found - 256)];
      parsed.options[std::string(known.name)] = optarg ? optarg : "";
    } else if (found == ':') {
      return usageError(where + "option " + givenName + " needs a value");
    } else {
      // '?': an unknown, ambiguous or short option, or a value for a flag.
      if (optopt >= 256) {
        return usageError(where + "option " + givenName + " takes no value");
      }
      if (optopt != 0) {
        return usageError(where + "unknown option \"-" + std::string(1, static_cast<char>(optopt)) +
                          "\" (see " + std::string(command.name) + " --help)");
      }
      return usageError(where + "unknown or ambiguous option \"" + givenName + "\" (see " +
                        std::string(command.name) + " --help)");
    }
  }
  for (int i = optind; i < argc; ++i) parsed.operands.push_back(argv[static_cast<std::size_t>(i)]);

  if (parsed.operands.size() < command.minOperands) {
    return usageError(where + "missing " + std::string(command.operands));
  }
  if (parsed.operands.size() > command.maxOperands) {
    return usageError(where + "unexpected argument \"" + parsed.operands[command.maxOperands] +
                      "\"");
  }
  return std::nullopt;
}

}  // namespace

const std::string* CenterCommandArguments::option(std::string_view name) const {
  auto found = options.find(name);
  return found == options.end() ? nullptr : &found->second;
}

int runCenterCommand(const std::vector<CenterCommand>& commands,
                     const std::vector<std::string>& arguments, std::ostream& out,
                     std::ostream& err) {
  auto find = [&](std::string_view name) {
    return std::find_if(commands.begin(), commands.end(),
                        [&](const CenterCommand& command) { return command.name == name; });
  };
  if (arguments.empty()) {
    err << kProgram << ": missing command\n\n" << generalUsage(commands);
    return kCenterCommandUsageError;
  }
  const std::string& first = arguments[0];
  if (first == "--version" && arguments.size() == 1) {
    out << kProgram << " " << kVersion << "\n";
    return kCenterCommandOk;
  }
  if ((first == "--help" || first == "-h" || first == "help") && arguments.size() == 1) {
    out << generalUsage(commands);
    return kCenterCommandOk;
  }
  if (first == "help" && arguments.size() == 2 && find(arguments[1]) != commands.end()) {
    out << commandUsage(*find(arguments[1]));
    return kCenterCommandOk;
  }

  CenterCommandOutcome outcome;
  auto command = find(first);
  if (first == "help" && arguments.size() == 2) {
    outcome = usageError("help: unknown command \"" + arguments[1] + "\" (see --help)");
  } else if (first == "help" || first == "--help" || first == "-h" || first == "--version") {
    outcome = usageError(first + ": unexpected argument \"" + arguments.back() + "\"");
  } else if (command == commands.end()) {
    outcome = usageError((first.starts_with("-") ? "unknown option \"" : "unknown command \"") +
                         first + "\" (see --help)");
  } else {
    CenterCommandArguments parsed;
    bool helpWanted = false;
    std::vector<std::string> words(arguments.begin() + 1, arguments.end());
    if (auto bad = parseCommandArguments(*command, words, parsed, helpWanted)) {
      outcome = *bad;
    } else if (helpWanted) {
      out << commandUsage(*command);
    } else {
      outcome = command->run(parsed, out, err);
    }
  }
  if (!outcome.message.empty()) err << kProgram << ": " << outcome.message << "\n";
  return outcome.status;
}

}  // namespace quorvel
