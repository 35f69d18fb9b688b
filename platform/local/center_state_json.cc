#include "platform/local/center_state_json.h"

#include <simdjson.h>

#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include "base/json_text.h"

namespace quorvel {

namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

// Reads the members of one JSON object. The first wrong type is kept in `error`, shared by the
// readers of one file, and every read after it is skipped.
class ObjectReader {
 public:
  ObjectReader(simdjson::dom::object object, std::string where, std::optional<Error>& error)
      : object_(object), where_(std::move(where)), error_(error) {}

  void string(const char* key, std::string& out) {
    if (auto value = member(key)) {
      std::string_view text;
      if (value->get_string().get(text)) return fail(key, "is not a string");
      out = text;
    }
  }

  void boolean(const char* key, bool& out) {
    if (auto value = member(key)) {
      if (value->get_bool().get(out)) fail(key, "is not a boolean");
    }
  }

  void integer(const char* key, std::int64_t& out) {
    if (auto value = member(key)) {
      if (value->get_int64().get(out)) fail(key, "is not an integer");
    }
  }

  void number(const char* key, double& out) {
    if (auto value = member(key)) {
      if (value->is_null()) {
        out = std::numeric_limits<double>::quiet_NaN();
      } else if (value->get_double().get(out)) {
        fail(key, "is not a number");
      }
    }
  }

  void unsigned32(const char* key, std::uint32_t& out) {
    if (auto value = member(key)) {
      std::uint64_t number = 0;
      if (value->get_uint64().get(number) || number > std::numeric_limits<std::uint32_t>::max()) {
        return fail(key, "is not an unsigned 32-bit integer");
      }
      out = static_cast<std::uint32_t>(number);
    }
  }

  void optionalUnsigned(const char* key, std::optional<std::uint64_t>& out) {
    if (auto value = member(key)) {
      std::uint64_t number = 0;
      if (value->get_uint64().get(number)) return fail(key, "is not an unsigned integer");
      out = number;
    }
  }

  void promptAnswer(const char* key, PromptAnswer& out) {
    if (!has(key)) return;
    std::string name;
    string(key, name);
    if (error_) return;
    if (auto answer = parsePromptAnswer(name)) {
      out = *answer;
    } else {
      fail(key, "is not \"allow\", \"deny\" or \"never\"");
    }
  }

  void userInfo(const char* key, UserInfo& out) {
    if (auto value = member(key)) {
      simdjson::dom::object entries;
      if (value->get_object().get(entries)) return fail(key, "is not an object");
      for (auto field : entries) out[std::string(field.key)] = userInfoValue(field.value);
    }
  }

  // Calls `read(ObjectReader&)` for each element of the array member `key`.
  template <typename Read>
  void eachObject(const char* key, Read read) {
    auto value = member(key);
    if (!value) return;
    simdjson::dom::array items;
    if (value->get_array().get(items)) return fail(key, "is not an array");
    std::size_t index = 0;
    for (element item : items) {
      std::string itemWhere = place(key) + "[" + std::to_string(index++) + "]";
      simdjson::dom::object itemObject;
      if (item.get_object().get(itemObject)) {
        error_ = corrupt(itemWhere + " is not an object");
        return;
      }
      ObjectReader itemReader(itemObject, std::move(itemWhere), error_);
      read(itemReader);
      if (error_) return;
    }
  }

  // Calls `read(ObjectReader&)` for the object member `key` when it is present.
  template <typename Read>
  void object(const char* key, Read read) {
    auto value = member(key);
    if (!value) return;
    simdjson::dom::object inner;
    if (value->get_object().get(inner)) return fail(key, "is not an object");
    ObjectReader innerReader(inner, place(key), error_);
    read(innerReader);
  }

  bool has(const char* key) { return member(key).has_value(); }

 private:
  static UserInfoValue userInfoValue(element value) {
    switch (value.type()) {
      case element_type::STRING:
        return std::string(value.get_string().value_unsafe());
      case element_type::BOOL:
        return value.get_bool().value_unsafe();
      case element_type::INT64:
      case element_type::UINT64:
      case element_type::DOUBLE:
        return value.get_double().value_unsafe();
      default:
        return nullptr;
    }
  }

  static Error corrupt(std::string description) {
    return Error{kCenterStateErrorDomain, kCenterStateCorruptCode, std::move(description)};
  }

  std::string place(const char* key) const {
    std::string out = where_;
    if (!out.empty()) out += '.';
    out += '"';
    out += key;
    out += '"';
    return out;
  }

  std::optional<element> member(const char* key) {
    if (error_) return std::nullopt;
    element value;
    if (object_.at_key(key).get(value)) return std::nullopt;
    return value;
  }

  void fail(const char* key, std::string_view problem) {
    error_ = corrupt(place(key) + " " + std::string(problem));
  }

  simdjson::dom::object object_;
  std::string where_;
  std::optional<Error>& error_;
};

// The words of the "desktop" member, by status; kUnseen has none (the member is left out).
constexpr std::pair<DesktopStatus, std::string_view> kDesktopStatusWords[] = {
    {DesktopStatus::kWaiting, "waiting"},
    {DesktopStatus::kShown, "shown"},
    {DesktopStatus::kExpired, "expired"},
    {DesktopStatus::kHandled, "handled"},
};

void readDesktopPlace(ObjectReader& reader, DesktopPlace& out) {
  reader.string("bus", out.bus);
  reader.string("server", out.server);
  reader.unsigned32("id", out.id);
}

// Files of earlier versions hold only "desktopHandled": shown, or passed over. A word this version
// does not know (a later one's) reads as that flag says.
void readDesktopStatus(ObjectReader& reader, StoredNotification& out) {
  bool handled = false;
  reader.boolean("desktopHandled", handled);
  out.desktopStatus = handled ? DesktopStatus::kHandled : DesktopStatus::kUnseen;
  std::string word;
  reader.string("desktop", word);
  for (const auto& [status, name] : kDesktopStatusWords) {
    if (word == name) out.desktopStatus = status;
  }
  if (out.desktopStatus == DesktopStatus::kShown && reader.has("desktopPlace")) {
    reader.object("desktopPlace", [&](ObjectReader& place) {
      readDesktopPlace(place, out.desktopPlace.emplace());
    });
  }
}

void readNotification(ObjectReader& reader, StoredNotification& out) {
  NotificationRequest& request = out.request;
  reader.string("identifier", request.identifier);
  reader.string("title", request.content.title);
  reader.string("body", request.content.body);
  reader.boolean("sound", request.content.sound);
  reader.string("threadIdentifier", request.content.threadIdentifier);
  reader.userInfo("userInfo", request.content.userInfo);
  reader.string("categoryIdentifier", request.content.categoryIdentifier);
  reader.number("interval", request.trigger.timeInterval);
  reader.boolean("repeats", request.trigger.repeats);
  reader.integer("fireAt", out.fireAtMs);
  reader.optionalUnsigned("presentationOptions", out.presentationOptions);
  readDesktopStatus(reader, out);
}

// Writes the members of one JSON object, commas included.
class ObjectWriter {
 public:
  explicit ObjectWriter(std::string& out) : out_(out) { out_ += '{'; }
  // Appends the object's closing brace.
  void close() { out_ += '}'; }

  // Appends the member's name; the caller appends its value.
  std::string& member(std::string_view name) {
    if (!first_) out_ += ',';
    first_ = false;
    appendJsonString(out_, name);
    out_ += ':';
    return out_;
  }
  void string(std::string_view name, std::string_view value) {
    appendJsonString(member(name), value);
  }
  void boolean(std::string_view name, bool value) { member(name) += value ? "true" : "false"; }
  void integer(std::string_view name, std::int64_t value) {
    appendJsonInteger(member(name), value);
  }
  void number(std::string_view name, double value) { appendJsonNumber(member(name), value); }

 private:
  std::string& out_;
  bool first_ = true;
};

void appendUserInfo(std::string& out, const UserInfo& userInfo) {
  ObjectWriter object(out);
  for (const auto& [key, value] : userInfo) {
    if (const auto* text = std::get_if<std::string>(&value)) {
      object.string(key, *text);
    } else if (const auto* flag = std::get_if<bool>(&value)) {
      object.boolean(key, *flag);
    } else if (const auto* number = std::get_if<double>(&value)) {
      object.number(key, *number);
    } else {
      object.member(key) += "null";
    }
  }
  object.close();
}

void appendDesktopPlace(std::string& out, const DesktopPlace& place) {
  ObjectWriter object(out);
  object.string("bus", place.bus);
  object.string("server", place.server);
  object.integer("id", place.id);
  object.close();
}

// "desktopHandled" as earlier versions read it too: true for a notification that they must not
// show again (shown, expired or handled), absent for one they should show.
void appendDesktopStatus(ObjectWriter& object, const StoredNotification& stored) {
  for (const auto& [status, name] : kDesktopStatusWords) {
    if (status == stored.desktopStatus && status != DesktopStatus::kHandled) {
      object.string("desktop", name);
    }
  }
  if (stored.desktopStatus == DesktopStatus::kShown && stored.desktopPlace) {
    appendDesktopPlace(object.member("desktopPlace"), *stored.desktopPlace);
  }
  if (stored.desktopStatus != DesktopStatus::kUnseen &&
      stored.desktopStatus != DesktopStatus::kWaiting) {
    object.boolean("desktopHandled", true);
  }
}

void appendNotification(std::string& out, const StoredNotification& stored) {
  const NotificationRequest& request = stored.request;
  const NotificationContent& content = request.content;
  ObjectWriter object(out);
  object.string("identifier", request.identifier);
  object.string("title", content.title);
  object.string("body", content.body);
  object.boolean("sound", content.sound);
  object.string("threadIdentifier", content.threadIdentifier);
  appendUserInfo(object.member("userInfo"), content.userInfo);
  // Only when there is one: an entry without it reads as no category, as files of earlier
  // versions do.
  if (!content.categoryIdentifier.empty()) {
    object.string("categoryIdentifier", content.categoryIdentifier);
  }
  object.number("interval", request.trigger.timeInterval);
  object.boolean("repeats", request.trigger.repeats);
  object.integer("fireAt", stored.fireAtMs);
  if (stored.presentationOptions) {
    object.member("presentationOptions") += std::to_string(*stored.presentationOptions);
  }
  appendDesktopStatus(object, stored);
  object.close();
}

void appendCategory(std::string& out, const NotificationCategory& category) {
  ObjectWriter object(out);
  object.string("identifier", category.identifier);
  std::string& actions = object.member("actions");
  actions += '[';
  for (std::size_t i = 0; i < category.actions.size(); ++i) {
    if (i > 0) actions += ',';
    ObjectWriter action(actions);
    action.string("identifier", category.actions[i].identifier);
    action.string("title", category.actions[i].title);
    action.close();
  }
  actions += ']';
  object.close();
}

void appendResponse(std::string& out, const StoredResponse& response) {
  ObjectWriter object(out);
  object.string("id", response.id);
  object.string("actionIdentifier", response.actionIdentifier);
  appendNotification(object.member("notification"), response.notification);
  if (!response.holder.empty()) object.string("holder", response.holder);
  object.close();
}

template <typename T, typename Append>
void appendArrayMember(std::string& out, std::string_view name, const std::vector<T>& items,
                       Append append) {
  out += "  ";
  appendJsonString(out, name);
  out += ": [";
  for (std::size_t i = 0; i < items.size(); ++i) {
    out += i == 0 ? "\n    " : ",\n    ";
    append(out, items[i]);
  }
  out += items.empty() ? "]" : "\n  ]";
}

}  // namespace

ErrorOr<CenterState> parseCenterState(std::string_view json) {
  simdjson::dom::parser parser;
  element root;
  if (auto failure = parser.parse(json.data(), json.size()).get(root)) {
    return Error{kCenterStateErrorDomain, kCenterStateCorruptCode,
                 std::string("not valid JSON: ") + simdjson::error_message(failure)};
  }
  simdjson::dom::object top;
  if (root.get_object().get(top)) {
    return Error{kCenterStateErrorDomain, kCenterStateCorruptCode, "not a JSON object"};
  }
  CenterState state;
  std::optional<Error> error;
  ObjectReader reader(top, "", error);
  reader.integer("authorizationStatus", state.authorizationStatus);
  reader.promptAnswer("promptAnswer", state.promptAnswer);
  reader.eachObject("categories", [&](ObjectReader& item) {
    NotificationCategory& category = state.categories.emplace_back();
    item.string("identifier", category.identifier);
    item.eachObject("actions", [&](ObjectReader& action) {
      NotificationAction& added = category.actions.emplace_back();
      action.string("identifier", added.identifier);
      action.string("title", added.title);
    });
  });
  for (auto* list : {&state.pending, &state.delivered}) {
    reader.eachObject(list == &state.pending ? "pending" : "delivered",
                      [&](ObjectReader& item) { readNotification(item, list->emplace_back()); });
  }
  reader.eachObject("responses", [&](ObjectReader& item) {
    StoredResponse& response = state.responses.emplace_back();
    item.string("id", response.id);
    item.string("actionIdentifier", response.actionIdentifier);
    item.object("notification",
                [&](ObjectReader& inner) { readNotification(inner, response.notification); });
    item.string("holder", response.holder);
    if (item.has("claim")) state.responses.pop_back();
  });
  if (reader.has("desktopLimit")) {
    reader.object("desktopLimit", [&](ObjectReader& limit) {
      DesktopLimit& learned = state.desktopLimit.emplace();
      limit.string("bus", learned.bus);
      limit.string("server", learned.server);
      limit.unsigned32("keeps", learned.keeps);
    });
  }
  if (error) return *error;
  return state;
}

namespace {

std::string serialize(const CenterState& state, bool withAuthorizationName) {
  std::string out = "{\n";
  if (withAuthorizationName) {
    out += "  \"authorization\": ";
    if (auto name = authorizationName(state.authorizationStatus)) {
      appendJsonString(out, *name);
    } else {
      out += "null";
    }
    out += ",\n";
  }
  out += "  \"authorizationStatus\": ";
  appendJsonInteger(out, state.authorizationStatus);
  out += ",\n  \"promptAnswer\": ";
  appendJsonString(out, promptAnswerName(state.promptAnswer));
  out += ",\n";
  // Only when there are some, as for the category of an entry.
  if (!state.categories.empty()) {
    appendArrayMember(out, "categories", state.categories, appendCategory);
    out += ",\n";
  }
  appendArrayMember(out, "pending", state.pending, appendNotification);
  out += ",\n";
  appendArrayMember(out, "delivered", state.delivered, appendNotification);
  out += ",\n";
  appendArrayMember(out, "responses", state.responses, appendResponse);
  if (state.desktopLimit) {
    out += ",\n  \"desktopLimit\": ";
    ObjectWriter limit(out);
    limit.string("bus", state.desktopLimit->bus);
    limit.string("server", state.desktopLimit->server);
    limit.integer("keeps", state.desktopLimit->keeps);
    limit.close();
  }
  out += "\n}\n";
  return out;
}

}  // namespace

std::size_t serializedEntryBytes(const StoredNotification& entry) {
  std::string text;
  appendNotification(text, entry);
  // ",\n    " before an entry, and "\n  ]" instead of "]" after the first one.
  return text.size() + kListEntrySeparatorBytes;
}

std::string serializeCenterState(const CenterState& state) {
  return serialize(state, /*withAuthorizationName=*/false);
}

std::string describeCenterState(const CenterState& state) {
  return serialize(state, /*withAuthorizationName=*/true);
}

}  // namespace quorvel
