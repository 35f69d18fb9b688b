#include "platform/local/command/center_commands.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <utility>

#include "base/time.h"
#include "platform/local/center_state.h"
#include "platform/local/center_state_json.h"
#include "platform/local/center_store.h"
#include "platform/local/click.h"

namespace quorvel {

namespace {

constexpr std::string_view kProgram = "quorvel-notifications-center";

using CommandFunction = CenterCommandOutcome (*)(const CenterCommandArguments&,
                                                 const CenterCommandContext&, std::ostream& out,
                                                 std::ostream& err);

// `function` as a command of the table, run against `context`.
auto bound(const CenterCommandContext& context, CommandFunction function) {
  return [&context, function](const CenterCommandArguments& arguments, std::ostream& out,
                              std::ostream& err) { return function(arguments, context, out, err); };
}

CenterCommandOutcome usageError(std::string message) {
  return CenterCommandOutcome{kCenterCommandUsageError, std::move(message)};
}

CenterCommandOutcome failed(std::string message) {
  return CenterCommandOutcome{kCenterCommandFailed, std::move(message)};
}

// Writes what the centre's store has to say (a corrupt state file set aside) on the command's
// standard error.
class ErrorStreamLogger final : public Logger {
 public:
  explicit ErrorStreamLogger(std::ostream& err) : err_(err) {}
  void log(LogLevel level, std::string_view message) override {
    if (level != LogLevel::kDebug) err_ << kProgram << ": " << message << "\n";
  }
  bool debugEnabled() override { return false; }

 private:
  std::ostream& err_;
};

std::int64_t nowMs(const CenterCommandContext& context) {
  return millisecondsFromSeconds(context.clock.secondsSinceEpoch());
}

// One access of the state, as every client of the centre makes it: due requests are delivered
// first.
Status access(const CenterCommandContext& context, std::ostream& err,
              const std::function<bool(CenterState&)>& change) {
  ErrorStreamLogger logger(err);
  CenterStore store(context.stateDirectory, context.files, context.clock, &logger,
                    context.presenter);
  return store.update([&](CenterState& state) {
    bool delivered = !deliverDueRequests(state, nowMs(context)).empty();
    return change(state) || delivered;
  });
}

CenterCommandOutcome update(const CenterCommandContext& context, std::ostream& err,
                            const std::function<bool(CenterState&)>& change) {
  if (Status saved = access(context, err, change); !saved) return failed(saved.error().description);
  return CenterCommandOutcome{};
}

CenterCommandOutcome show(const CenterCommandArguments&, const CenterCommandContext& context,
                          std::ostream& out, std::ostream& err) {
  std::string text;
  CenterCommandOutcome outcome = update(context, err, [&](CenterState& state) {
    text = describeCenterState(state);
    return false;
  });
  out << text;
  return outcome;
}

CenterCommandOutcome setAuthorization(const CenterCommandArguments& arguments,
                                      const CenterCommandContext& context, std::ostream&,
                                      std::ostream& err) {
  const std::string& word = arguments.operands[0];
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
  const bool plainInteger =
      !text.empty() &&
      text.find_first_not_of("0123456789", text[0] == '-' ? 1 : 0) == std::string::npos &&
      text != "-";
  if (!plainInteger) return parseIsoTimeMilliseconds(text);
  std::int64_t value = 0;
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
  request.content.sound = true;
  if (const std::string* link = arguments.option("deep-link")) {
    request.content.userInfo["deepLink"] = *link;
  }
  if (!isStorable(request)) return usageError("add: the identifier or a text is not UTF-8");
  return update(context, err, [&](CenterState& state) {
    std::int64_t now = nowMs(context);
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
  const std::string agent = agentOption ? *agentOption : context.defaultAgentPath;
  if (!context.files.isExecutableFile(agent)) {
    return usageError("click: --agent: \"" + agent + "\" is not an executable file");
  }
  const ErrorOr<ClickOutcome> clicked = recordClickAndStartAgent(
      [&](const std::function<bool(CenterState&)>& change) { return access(context, err, change); },
      [&](const CenterState& state) -> const StoredNotification* {
        for (const auto* list : {&state.delivered, &state.pending}) {
          for (const StoredNotification& entry : *list) {
            if (entry.request.identifier == identifier) return &entry;
          }
        }
        return nullptr;
      },
      agent);
  if (!clicked) return failed(clicked.error().description);
  if (!clicked.value().recorded) {
    return failed("click: no pending or delivered notification has the identifier \"" + identifier +
                  "\"");
  }
  if (!clicked.value().agent) return failed("click: " + clicked.value().agent.error().description);
  return CenterCommandOutcome{};
}

CenterCommandOutcome reset(const CenterCommandArguments&, const CenterCommandContext& context,
                           std::ostream&, std::ostream& err) {
  ErrorStreamLogger logger(err);
  CenterStore store(context.stateDirectory, context.files, context.clock, &logger,
                    context.presenter);
  Status saved = store.update([](CenterState& state) {
    state = CenterState{};
    return true;
  });
  if (!saved) return failed(saved.error().description);
  return CenterCommandOutcome{};
}

}  // namespace

std::vector<CenterCommand> localCenterCommands(const CenterCommandContext& context) {
  return {
      {.name = "show",
       .summary = "print the centre's state as JSON",
       .description = "\"authorization\" holds the status as set-authorization takes it,\n"
                      "\"authorizationStatus\" its number (0 to 3) as the agent reads it.\n",
       .run = bound(context, show)},
      {.name = "set-authorization",
       .operands = "STATUS",
       .minOperands = 1,
       .maxOperands = 1,
       .summary = "not-determined, denied, authorized or provisional",
       .run = bound(context, setAuthorization)},
      {.name = "set-prompt-answer",
       .operands = "ANSWER",
       .minOperands = 1,
       .maxOperands = 1,
       .summary = "what the permission prompt answers: allow, deny or never",
       .run = bound(context, setPromptAnswer)},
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
       .run = bound(context, add)},
      {.name = "click",
       .operands = "IDENTIFIER",
       .minOperands = 1,
       .maxOperands = 1,
       .options = {{"agent", "PATH", "the agent to start (default: the one beside this command)"}},
       .summary = "click a pending or delivered notification and start the agent",
       .description = "Queues the click for the agent and starts the agent without arguments,\n"
                      "as the system does. An identifier that names no notification is an\n"
                      "error (exit status 1).\n",
       .run = bound(context, click)},
      {.name = "reset",
       .summary = "forget everything; the status becomes not determined",
       .run = bound(context, reset)},
  };
}

}  // namespace quorvel
