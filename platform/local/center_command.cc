#include "platform/local/center_command.h"

#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>

#include "base/time.h"
#include "platform/local/center_state.h"
#include "platform/local/center_state_json.h"
#include "platform/local/center_store.h"
#include "platform/posix/spawn.h"

namespace quorvel {

namespace {

constexpr std::string_view kProgram = "quorvel-notifications-center";

constexpr std::string_view kUsage =
    "Usage: quorvel-notifications-center COMMAND [ARGUMENTS]\n"
    "Looks at and steers the local notification centre of the current user.\n"
    "\n"
    "Commands:\n"
    "  show                      print the centre's state as JSON\n"
    "  set-authorization STATUS  not-determined, denied, authorized or provisional\n"
    "  set-prompt-answer ANSWER  what the permission prompt answers: allow, deny or never\n"
    "  add IDENTIFIER [--title T] [--body B] [--at MS] [--deep-link URL]\n"
    "                            schedule a notification for MS milliseconds since the epoch\n"
    "                            (default: now, so it is delivered at the next access)\n"
    "  click IDENTIFIER [--agent PATH]\n"
    "                            answer a pending or delivered notification as a click would and\n"
    "                            start the agent without arguments (default: the\n"
    "                            quorvel-notifications beside this command)\n"
    "  reset                     forget everything; the status becomes not determined\n"
    "  serve [--agent PATH]      show the notifications on the desktop as they fall due and start\n"
    "                            the agent when one is clicked (runs until the session ends)\n"
    "  --help                    show this text\n"
    "\n"
    "The state lives in $XDG_STATE_HOME/quorvel-notifications/notification-center.json\n"
    "(default ~/.local/state/...). Exit status: 0 done, 1 the state or the agent failed,\n"
    "2 a bad command or value.\n";

constexpr std::pair<std::string_view, std::int64_t> kStatuses[] = {
    {"not-determined", kAuthorizationNotDetermined},
    {"denied", kAuthorizationDenied},
    {"authorized", kAuthorizationAuthorized},
    {"provisional", kAuthorizationProvisional},
};

// The outcome of one command: an exit status and, unless it is 0, the message for stderr.
struct Outcome {
  int status = kCenterCommandOk;
  std::string message;
};

Outcome usageError(std::string message) {
  return Outcome{kCenterCommandUsageError, std::move(message)};
}

Outcome failed(const Error& error) { return Outcome{kCenterCommandFailed, error.description}; }

// The arguments of "add" and "click": one identifier and then "--name value" pairs, each name
// one of `allowed`.
struct ParsedArguments {
  std::string identifier;
  std::map<std::string, std::string, std::less<>> options;
};

std::optional<Outcome> parseIdentifierAndOptions(std::string_view command,
                                                 const std::vector<std::string>& arguments,
                                                 std::initializer_list<std::string_view> allowed,
                                                 ParsedArguments& parsed) {
  if (arguments.size() < 2 || arguments[1].starts_with("--")) {
    return usageError(std::string(command) + ": missing IDENTIFIER");
  }
  parsed.identifier = arguments[1];
  for (std::size_t i = 2; i < arguments.size(); i += 2) {
    const std::string& name = arguments[i];
    if (std::find(allowed.begin(), allowed.end(), name) == allowed.end()) {
      return usageError(std::string(command) + ": unknown option \"" + name + "\"");
    }
    if (i + 1 >= arguments.size()) {
      return usageError(std::string(command) + ": option " + name + " needs a value");
    }
    parsed.options[name] = arguments[i + 1];
  }
  return std::nullopt;
}

std::optional<std::int64_t> parseInteger(std::string_view text) {
  std::int64_t value = 0;
  auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (failure != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

Status startAgent(const std::string& path) {
  ErrorOr<pid_t> started =
      spawnProcess(path, {}, SpawnOptions{.newSession = true, .nullStreams = true});
  if (!started) return started.error();
  return Status::Ok();
}

class CommandRunner {
 public:
  explicit CommandRunner(const CenterCommandContext& context)
      : context_(context),
        store_(context.stateDirectory, context.files, context.clock, context.presenter) {}

  Outcome run(const std::vector<std::string>& arguments, std::ostream& out) {
    const std::string& command = arguments[0];
    if (command == "show") return show(arguments, out);
    if (command == "set-authorization") return setAuthorization(arguments);
    if (command == "set-prompt-answer") return setPromptAnswer(arguments);
    if (command == "add") return add(arguments);
    if (command == "click") return click(arguments);
    if (command == "reset") return reset(arguments);
    return usageError("unknown command \"" + command + "\" (see --help)");
  }

 private:
  std::int64_t nowMs() { return millisecondsFromSeconds(context_.clock.secondsSinceEpoch()); }

  // One access of the state, as every client of the centre makes it: due requests are delivered
  // first.
  Outcome update(const std::function<bool(CenterState&)>& change) {
    Status saved = store_.update([&](CenterState& state) {
      bool delivered = !deliverDueRequests(state, nowMs()).empty();
      return change(state) || delivered;
    });
    if (!saved) return failed(saved.error());
    return Outcome{};
  }

  static std::optional<Outcome> expectArguments(const std::vector<std::string>& arguments,
                                                std::size_t count, std::string_view form) {
    if (arguments.size() == count) return std::nullopt;
    return usageError("usage: " + std::string(kProgram) + " " + std::string(form));
  }

  Outcome show(const std::vector<std::string>& arguments, std::ostream& out) {
    if (auto bad = expectArguments(arguments, 1, "show")) return *bad;
    std::string text;
    Outcome outcome = update([&](CenterState& state) {
      text = serializeCenterState(state);
      return false;
    });
    out << text;
    return outcome;
  }

  Outcome setAuthorization(const std::vector<std::string>& arguments) {
    if (auto bad = expectArguments(arguments, 2, "set-authorization STATUS")) return *bad;
    auto found = std::find_if(std::begin(kStatuses), std::end(kStatuses),
                              [&](const auto& entry) { return entry.first == arguments[1]; });
    if (found == std::end(kStatuses)) {
      return usageError("set-authorization: unknown status \"" + arguments[1] +
                        "\"; expected not-determined, denied, authorized or provisional");
    }
    return update([&](CenterState& state) {
      state.authorizationStatus = found->second;
      return true;
    });
  }

  Outcome setPromptAnswer(const std::vector<std::string>& arguments) {
    if (auto bad = expectArguments(arguments, 2, "set-prompt-answer ANSWER")) return *bad;
    std::optional<PromptAnswer> answer = parsePromptAnswer(arguments[1]);
    if (!answer) {
      return usageError("set-prompt-answer: unknown answer \"" + arguments[1] +
                        "\"; expected allow, deny or never");
    }
    return update([&](CenterState& state) {
      state.promptAnswer = *answer;
      return true;
    });
  }

  Outcome add(const std::vector<std::string>& arguments) {
    ParsedArguments parsed;
    if (auto bad = parseIdentifierAndOptions(
            "add", arguments, {"--title", "--body", "--at", "--deep-link"}, parsed)) {
      return *bad;
    }
    std::optional<std::int64_t> at;
    if (auto found = parsed.options.find("--at"); found != parsed.options.end()) {
      at = parseInteger(found->second);
      if (!at) {
        return usageError("add: --at needs whole milliseconds since the epoch, not \"" +
                          found->second + "\"");
      }
    }
    NotificationRequest request;
    request.identifier = parsed.identifier;
    request.content.title = parsed.options["--title"];
    request.content.body = parsed.options["--body"];
    request.content.sound = true;
    if (auto link = parsed.options.find("--deep-link"); link != parsed.options.end()) {
      request.content.userInfo["deepLink"] = link->second;
    }
    if (!isStorable(request)) return usageError("add: the identifier or a text is not UTF-8");
    return update([&](CenterState& state) {
      std::int64_t now = nowMs();
      std::int64_t fireAt = at.value_or(now);
      request.trigger.timeInterval =
          fireAt > now ? static_cast<double>(fireAt) / 1000.0 - static_cast<double>(now) / 1000.0
                       : 0.0;
      addOrReplacePending(state, StoredNotification{request, fireAt, std::nullopt});
      return true;
    });
  }

  Outcome click(const std::vector<std::string>& arguments) {
    ParsedArguments parsed;
    if (auto bad = parseIdentifierAndOptions("click", arguments, {"--agent"}, parsed)) return *bad;
    std::string agent = context_.defaultAgentPath;
    if (auto found = parsed.options.find("--agent"); found != parsed.options.end()) {
      agent = found->second;
    }
    if (!context_.files.isExecutableFile(agent)) {
      return usageError("click: the agent \"" + agent + "\" is not an executable file");
    }
    bool found = false;
    Outcome outcome = update([&](CenterState& state) {
      for (const auto* list : {&state.delivered, &state.pending}) {
        for (const StoredNotification& entry : *list) {
          if (entry.request.identifier != parsed.identifier) continue;
          found = true;
          state.responses.push_back(
              StoredResponse{randomHexToken(), kDefaultActionIdentifier, entry});
          return true;
        }
      }
      return false;
    });
    if (outcome.status != kCenterCommandOk) return outcome;
    if (!found) {
      return usageError("click: no pending or delivered notification has the identifier \"" +
                        parsed.identifier + "\"");
    }
    if (Status started = startAgent(agent); !started) return failed(started.error());
    return outcome;
  }

  Outcome reset(const std::vector<std::string>& arguments) {
    if (auto bad = expectArguments(arguments, 1, "reset")) return *bad;
    Status saved = store_.update([](CenterState& state) {
      state = CenterState{};
      return true;
    });
    if (!saved) return failed(saved.error());
    return Outcome{};
  }

  const CenterCommandContext& context_;
  CenterStore store_;
};

}  // namespace

int runCenterCommand(const std::vector<std::string>& arguments, const CenterCommandContext& context,
                     std::ostream& out, std::ostream& err) {
  if (arguments.empty()) {
    err << kProgram << ": missing command\n\n" << kUsage;
    return kCenterCommandUsageError;
  }
  if (arguments[0] == "--help" || arguments[0] == "-h" || arguments[0] == "help") {
    out << kUsage;
    return kCenterCommandOk;
  }
  if (arguments[0] == "serve" && context.serve) {
    return context.serve(std::vector<std::string>(arguments.begin() + 1, arguments.end()), err);
  }
  Outcome outcome = CommandRunner(context).run(arguments, out);
  if (outcome.status != kCenterCommandOk) err << kProgram << ": " << outcome.message << "\n";
  return outcome.status;
}

}  // namespace quorvel
