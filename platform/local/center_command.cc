/*
 * Implements the command-line tool that inspects and steers the local notification centre.
 * localCenterCommands is a table in which each entry gives a command's name, operands, operand
 * counts, options, help texts and run function, and runCenterCommand dispatches the command line
 * against that table. Global --help, --version and "help COMMAND" are answered first. Otherwise
 * parseCommandArguments splits the words after the command name into operands and options with
 * getopt_long and checks the operand count, and only then is the command's run function called.
 * Each run function returns an exit status and a message, which runCenterCommand prints to the
 * error stream.
 */
#include "platform/local/center_command.h"

#include <getopt.h>
#include <sys/types.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <utility>

#include "base/time.h"
#include "base/version.h"
#include "platform/local/center_state.h"
#include "platform/local/center_state_json.h"
#include "platform/local/center_store.h"
#include "platform/posix/spawn.h"

namespace quorvel {

namespace {

// Begins every usage, version and error line this tool prints.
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

// Exit status 2, returned before the state is touched, so a bad command, option or value changes
// nothing.
CenterCommandOutcome usageError(std::string message) {
  return CenterCommandOutcome{kCenterCommandUsageError, std::move(message)};
}

// Exit status 1, for a failure of the state, of starting the agent, or of finding the identifier.
CenterCommandOutcome failed(std::string message) {
  return CenterCommandOutcome{kCenterCommandFailed, std::move(message)};
}

// "name OPERANDS [--option VALUE]...", as the usage shows a command.
std::string synopsis(const CenterCommand& command) {
  // Options always appear in brackets, and an option without a valueName shows only its --name.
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
    // Pads the command column to 28 characters, or to two spaces past a longer head, so the
    // summaries line up: "  show" (6 characters) grows to 28.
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
    // Pads the option column to 24 characters in the same way, and the --help line below goes
    // through the same padding.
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
  // The names are copied into a vector reserved for every option before the loop, so the c_str
  // pointers stored in longOptions stay valid while getopt reads them.
  std::vector<std::string> names;
  names.reserve(command.options.size() + 1);
  std::vector<::option> longOptions;
  // Option i gets value 256 + i, above every char value, so a returned value maps straight back to
  // its table entry: with two options, 256 and 257, and --help gets 258.
  for (std::size_t i = 0; i < command.options.size(); ++i) {
    names.emplace_back(command.options[i].name);
    longOptions.push_back(
        ::option{names.back().c_str(),
                 command.options[i].valueName.empty() ? no_argument : required_argument, nullptr,
                 256 + static_cast<int>(i)});
  }
  longOptions.push_back(::option{"help", no_argument, nullptr, helpValue});
  // The all-zero entry marks the end of the table for getopt_long.
  longOptions.push_back(::option{nullptr, 0, nullptr, 0});

  // argv[0] stands in the program-name slot that getopt skips; the words start at index 1, in
  // copies that getopt may reorder.
  std::vector<std::string> argv{std::string(kProgram) + " " + std::string(command.name)};
  argv.insert(argv.end(), words.begin(), words.end());
  std::vector<char*> pointers;
  // pointers holds data() of argv's strings, so argv must not change while getopt runs.
  for (std::string& word : argv) pointers.push_back(word.data());
  pointers.push_back(nullptr);
  const int argc = static_cast<int>(argv.size());

  // "-": operands come back in order as value 1 (whatever POSIXLY_CORRECT says); ":": a missing
  // value comes back as ':'. 0 starts getopt afresh; its own messages are off.
  optind = 0;
  opterr = 0;
  int found = 0;
  while ((found = getopt_long(argc, pointers.data(), "-:h", longOptions.data(), nullptr)) != -1) {
    // Cut at '=' to name the option as the user typed it in the error messages: for --title=x,
    // givenName is --title.
    const std::string given = optind > 0 && optind <= argc ? argv[optind - 1] : std::string();
    const std::string givenName = given.substr(0, given.find('='));
    // Value 1 comes from the leading "-" in the option string: each operand is returned where it
    // stands.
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
      // A nonzero optopt below 256 is an unknown short option such as -x, since -h is the only
      // short option.
      if (optopt != 0) {
        return usageError(where + "unknown option \"-" + std::string(1, static_cast<char>(optopt)) +
                          "\" (see " + std::string(command.name) + " --help)");
      }
      // An optopt of 0 is left by an unknown or ambiguous long option, which is named as typed.
      return usageError(where + "unknown or ambiguous option \"" + givenName + "\" (see " +
                        std::string(command.name) + " --help)");
    }
  }
  // Words that getopt leaves after optind, such as those after "--", are operands too.
  for (int i = optind; i < argc; ++i) parsed.operands.push_back(argv[static_cast<std::size_t>(i)]);

  // The counts are checked only after every word has been parsed; a surplus is reported by naming
  // the first operand past the maximum.
  if (parsed.operands.size() < command.minOperands) {
    return usageError(where + "missing " + std::string(command.operands));
  }
  if (parsed.operands.size() > command.maxOperands) {
    return usageError(where + "unexpected argument \"" + parsed.operands[command.maxOperands] +
                      "\"");
  }
  return std::nullopt;
}

// --- The local centre's commands ---

// Writes what the centre's store has to say (a corrupt state file set aside) on the command's
// standard error.
class ErrorStreamLogger final : public Logger {
 public:
  // Debug lines are dropped, and every other level goes to err with the program name in front.
  explicit ErrorStreamLogger(std::ostream& err) : err_(err) {}
  void log(LogLevel level, std::string_view message) override {
    if (level != LogLevel::kDebug) err_ << kProgram << ": " << message << "\n";
  }
  bool debugEnabled() override { return false; }

 private:
  std::ostream& err_;
};

// Wall-clock milliseconds since the epoch, the unit that fire times use.
std::int64_t nowMs(const CenterCommandContext& context) {
  return millisecondsFromSeconds(context.clock.secondsSinceEpoch());
}

// One access of the state, as every client of the centre makes it: due requests are delivered
// first.
CenterCommandOutcome update(const CenterCommandContext& context, std::ostream& err,
                            const std::function<bool(CenterState&)>& change) {
  // A store is built for each run, over the context's state folder, with a logger that writes to
  // err.
  ErrorStreamLogger logger(err);
  CenterStore store(context.stateDirectory, context.files, context.clock, &logger,
                    context.presenter);
  Status saved = store.update([&](CenterState& state) {
    // Due requests are delivered before the change runs, so the change sees them as delivered, and
    // the state counts as changed when either step changed it.
    bool delivered = !deliverDueRequests(state, nowMs(context)).empty();
    return change(state) || delivered;
  });
  // A failed read or write becomes exit status 1 with the store's description.
  if (!saved) return failed(saved.error().description);
  return CenterCommandOutcome{};
}

CenterCommandOutcome show(const CenterCommandArguments&, const CenterCommandContext& context,
                          std::ostream& out, std::ostream& err) {
  std::string text;
  // The state is reached through update, so due requests are delivered and saved before it is
  // described; the describing step itself returns false.
  CenterCommandOutcome outcome = update(context, err, [&](CenterState& state) {
    text = describeCenterState(state);
    return false;
  });
  // The text is printed whatever the outcome, and the outcome is returned after it.
  out << text;
  return outcome;
}

CenterCommandOutcome setAuthorization(const CenterCommandArguments& arguments,
                                      const CenterCommandContext& context, std::ostream&,
                                      std::ostream& err) {
  // operands[0] exists because the table gives this command exactly one operand and
  // parseCommandArguments enforces that count.
  const std::string& word = arguments.operands[0];
  // The word is checked before the state is read, so an unknown status exits with 2 and changes
  // nothing.
  std::optional<std::int64_t> status = parseAuthorizationName(word);
  if (!status) {
    return usageError("set-authorization: unknown status \"" + word +
                      "\"; expected not-determined, denied, authorized or provisional");
  }
  return update(context, err, [&](CenterState& state) {
    state.authorizationStatus = *status;
    return true;
  });
}

CenterCommandOutcome setPromptAnswer(const CenterCommandArguments& arguments,
                                     const CenterCommandContext& context, std::ostream&,
                                     std::ostream& err) {
  const std::string& word = arguments.operands[0];
  std::optional<PromptAnswer> answer = parsePromptAnswer(word);
  if (!answer) {
    return usageError("set-prompt-answer: unknown answer \"" + word +
                      "\"; expected allow, deny or never");
  }
  return update(context, err, [&](CenterState& state) {
    state.promptAnswer = *answer;
    return true;
  });
}

// The value of --at: whole milliseconds since the epoch (an optional "-" and digits), or an
// ISO 8601 time with its zone.
ErrorOr<std::int64_t> parseFireTime(const std::string& text) {
  // A text counts as a plain integer when it is all digits after an optional leading '-' and is
  // not "-" alone; anything else, such as 2026-12-13T09:30Z, goes to the ISO parser.
  const bool plainInteger =
      !text.empty() &&
      text.find_first_not_of("0123456789", text[0] == '-' ? 1 : 0) == std::string::npos &&
      text != "-";
  if (!plainInteger) return parseIsoTimeMilliseconds(text);
  std::int64_t value = 0;
  // The text is all digits by now, so from_chars fails only when the value is too large:
  // 99999999999999999999 gives result_out_of_range.
  auto [end, fault] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (fault != std::errc() || end != text.data() + text.size()) {
    return Error{kTimeTextErrorDomain, 1,
                 "\"" + text + "\" is beyond the milliseconds that can be kept (64 bits)"};
  }
  return value;
}

CenterCommandOutcome add(const CenterCommandArguments& arguments,
                         const CenterCommandContext& context, std::ostream&, std::ostream& err) {
  NotificationRequest request;
  request.identifier = arguments.operands[0];
  // An empty identifier is refused before any option is parsed or the state is read.
  if (request.identifier.empty()) return usageError("add: the identifier is empty");
  std::optional<std::int64_t> at;
  if (const std::string* text = arguments.option("at")) {
    ErrorOr<std::int64_t> parsed = parseFireTime(*text);
    if (!parsed) {
      return usageError("add: --at: " + parsed.error().description +
                        " (give whole milliseconds since the epoch or a time such as "
                        "2026-12-13T09:30:00Z or 2026-12-13T09:30:00+01:00)");
    }
    at = parsed.value();
  }
  if (const std::string* title = arguments.option("title")) request.content.title = *title;
  if (const std::string* body = arguments.option("body")) request.content.body = *body;
  // Every request added by this command has sound set.
  request.content.sound = true;
  if (const std::string* link = arguments.option("deep-link")) {
    request.content.userInfo["deepLink"] = *link;
  }
  // The texts are checked before the state is read, so a text that cannot be stored gives exit
  // status 2 and changes nothing.
  if (!isStorable(request)) return usageError("add: the identifier or a text is not UTF-8");
  return update(context, err, [&](CenterState& state) {
    // The time is read inside the update, while the state is held, so the interval is measured
    // from the moment the request is stored.
    std::int64_t now = nowMs(context);
    // Without --at the request is due now, and a past time keeps its fire time but gets interval
    // 0; for --at 1797154200500 at now 1797154200000 the interval is 0.5 seconds.
    std::int64_t fireAt = at.value_or(now);
    request.trigger.timeInterval =
        fireAt > now ? static_cast<double>(fireAt) / 1000.0 - static_cast<double>(now) / 1000.0
                     : 0.0;
    addOrReplacePending(state, StoredNotification{request, fireAt, std::nullopt});
    return true;
  });
}

CenterCommandOutcome click(const CenterCommandArguments& arguments,
                           const CenterCommandContext& context, std::ostream&, std::ostream& err) {
  const std::string& identifier = arguments.operands[0];
  const std::string* agentOption = arguments.option("agent");
  // The agent is checked before the state is touched, so a bad --agent changes nothing.
  const std::string agent = agentOption ? *agentOption : context.defaultAgentPath;
  if (!context.files.isExecutableFile(agent)) {
    return usageError("click: --agent: \"" + agent + "\" is not an executable file");
  }
  bool found = false;
  CenterCommandOutcome outcome = update(context, err, [&](CenterState& state) {
    // Delivered entries are searched before pending ones, and only the first match gets a
    // response, with a fresh random token and the default action.
    for (const auto* list : {&state.delivered, &state.pending}) {
      for (const StoredNotification& entry : *list) {
        if (entry.request.identifier != identifier) continue;
        found = true;
        state.responses.push_back(
            StoredResponse{randomHexToken(), kDefaultActionIdentifier, entry});
        return true;
      }
    }
    return false;
  });
  // A failed update is returned as it is, before the identifier is looked at.
  if (outcome.status != kCenterCommandOk) return outcome;
  // With no match no response was added, though the update may still have saved due deliveries;
  // this is exit status 1.
  if (!found) {
    return failed("click: no pending or delivered notification has the identifier \"" + identifier +
                  "\"");
  }
  // The agent is started only after the response has been saved, without arguments, in a new
  // session and with null streams, and this function does not wait for it.
  ErrorOr<pid_t> started =
      spawnProcess(agent, {}, SpawnOptions{.newSession = true, .nullStreams = true});
  if (!started) return failed("click: " + started.error().description);
  return outcome;
}

CenterCommandOutcome reset(const CenterCommandArguments&, const CenterCommandContext& context,
                           std::ostream&, std::ostream& err) {
  ErrorStreamLogger logger(err);
  CenterStore store(context.stateDirectory, context.files, context.clock, &logger,
                    context.presenter);
  // Unlike update, this delivers nothing first: the whole state is replaced by a default one.
  Status saved = store.update([](CenterState& state) {
    state = CenterState{};
    return true;
  });
  if (!saved) return failed(saved.error().description);
  return CenterCommandOutcome{};
}

}  // namespace

// Returns a pointer to the stored value, or null when the option was not given; the pointer lives
// as long as these arguments.
const std::string* CenterCommandArguments::option(std::string_view name) const {
  auto found = options.find(name);
  return found == options.end() ? nullptr : &found->second;
}

// The order of this table is the order in which the general usage lists the commands.
std::vector<CenterCommand> localCenterCommands() {
  return {
      {.name = "show",
       .summary = "print the centre's state as JSON",
       .description = "\"authorization\" holds the status as set-authorization takes it,\n"
                      "\"authorizationStatus\" its number (0 to 3) as the agent reads it.\n",
       .run = show},
      {.name = "set-authorization",
       .operands = "STATUS",
       .minOperands = 1,
       .maxOperands = 1,
       .summary = "not-determined, denied, authorized or provisional",
       .run = setAuthorization},
      {.name = "set-prompt-answer",
       .operands = "ANSWER",
       .minOperands = 1,
       .maxOperands = 1,
       .summary = "what the permission prompt answers: allow, deny or never",
       .run = setPromptAnswer},
      {.name = "add",
       .operands = "IDENTIFIER",
       .minOperands = 1,
       .maxOperands = 1,
       .options = {{"title", "TEXT", "the notification's title"},
                   {"body", "TEXT", "its body"},
                   {"at", "TIME", "when it falls due (default: now)"},
                   {"deep-link", "URL", "the deep link its click opens"}},
       .summary = "schedule a notification, as another program could",
       .description =
           "TIME is whole milliseconds since 1970-01-01 00:00 UTC (such as 1797154200000)\n"
           "or an ISO 8601 time with its zone: 2026-12-13T09:30Z, 2026-12-13T09:30:00.250Z,\n"
           "2026-12-13T09:30:00+01:00. A time without a zone is refused. A notification\n"
           "that is due is delivered at the next access of the centre. An identifier that\n"
           "is pending already is replaced.\n",
       .run = add},
      {.name = "click",
       .operands = "IDENTIFIER",
       .minOperands = 1,
       .maxOperands = 1,
       .options = {{"agent", "PATH", "the agent to start (default: the one beside this command)"}},
       .summary = "click a pending or delivered notification and start the agent",
       .description = "Queues the click for the agent and starts the agent without arguments,\n"
                      "as the system does. An identifier that names no notification is an\n"
                      "error (exit status 1).\n",
       .run = click},
      {.name = "reset",
       .summary = "forget everything; the status becomes not determined",
       .run = reset},
  };
}

int runCenterCommand(const std::vector<CenterCommand>& commands,
                     const std::vector<std::string>& arguments, const CenterCommandContext& context,
                     std::ostream& out, std::ostream& err) {
  auto find = [&](std::string_view name) {
    return std::find_if(commands.begin(), commands.end(),
                        [&](const CenterCommand& command) { return command.name == name; });
  };
  // With no words at all, the general usage follows the message and the exit status is 2.
  if (arguments.empty()) {
    err << kProgram << ": missing command\n\n" << generalUsage(commands);
    return kCenterCommandUsageError;
  }
  const std::string& first = arguments[0];
  // --version and --help count only when they stand alone; with more words they fall through to
  // the error branches below.
  if (first == "--version" && arguments.size() == 1) {
    out << kProgram << " " << kVersion << "\n";
    return kCenterCommandOk;
  }
  if ((first == "--help" || first == "-h" || first == "help") && arguments.size() == 1) {
    out << generalUsage(commands);
    return kCenterCommandOk;
  }
  // "help COMMAND" prints that command's usage; an unknown name falls through to the
  // unknown-command error below.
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
    // A first word that starts with '-' is reported as an unknown option, any other word as an
    // unknown command.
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
      outcome = command->run(parsed, context, out, err);
    }
  }
  // Each message is printed here once, prefixed with the program name; a successful outcome prints
  // nothing.
  if (outcome.status != kCenterCommandOk && !outcome.message.empty()) {
    err << kProgram << ": " << outcome.message << "\n";
  }
  return outcome.status;
}

}  // namespace quorvel
