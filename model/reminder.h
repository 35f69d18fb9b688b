// The reminder record that the host sends and the agent stores as its plan, its JSON form and its
// deep link.
#ifndef QUORVEL_MODEL_REMINDER_H_
#define QUORVEL_MODEL_REMINDER_H_

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace quorvel {

// The beginning of every reminder's deep link.
inline constexpr std::string_view kDeepLinkPrefix = "com.tamberlo.quorvel://notification/";

// How long after it falls due a reminder that was not delivered yet is still worth showing: 24 h.
// The plan keeps such a reminder, and a desktop that was away shows it late.
inline constexpr std::int64_t kDeliveryWindowMs = 86'400'000;

// An immutable value: no field changes after construction. Copies are cheap (the texts are shared,
// never copied) and any thread may copy and read a record without locking. A copy stays valid on
// its own, also after the array it was decoded into is gone.
class Reminder {
 public:
  Reminder(std::string id, std::string kind, std::int64_t entityId, std::int64_t businessId,
           std::int64_t financialYearId, std::string title, std::string description,
           std::int64_t scheduledAt);

  // A record whose texts are views into memory that `owner` keeps alive and never changes.
  // REQUIRES: the four views point into memory owned by `owner`.
  static Reminder sharing(std::shared_ptr<const void> owner, std::string_view id,
                          std::string_view kind, std::int64_t entityId, std::int64_t businessId,
                          std::int64_t financialYearId, std::string_view title,
                          std::string_view description, std::int64_t scheduledAt);

  Reminder(const Reminder&) = default;
  Reminder& operator=(const Reminder&) = default;
  // A moved-from record is still a valid record, with empty texts.
  Reminder(Reminder&& other) noexcept;
  Reminder& operator=(Reminder&& other) noexcept;

  std::string_view id() const { return id_; }
  std::string_view kind() const { return kind_; }
  std::int64_t entityId() const { return entityId_; }
  std::int64_t businessId() const { return businessId_; }
  std::int64_t financialYearId() const { return financialYearId_; }
  std::string_view title() const { return title_; }
  std::string_view description() const { return description_; }
  std::int64_t scheduledAt() const { return scheduledAt_; }

  // "com.tamberlo.quorvel://notification/" + businessId + "/" + financialYearId + "/" + kind + "/"
  // + entityId + "/" + id; numbers in plain decimal, texts inserted as they are (no escaping).
  std::string link() const;

  // All eight fields equal, in field order: texts under textEqual (model/text.h), integers by
  // value.
  friend bool operator==(const Reminder& a, const Reminder& b);

 private:
  Reminder() = default;

  std::shared_ptr<const void> owner_;
  std::string_view id_;
  std::string_view kind_;
  std::string_view title_;
  std::string_view description_;
  std::int64_t entityId_ = 0;
  std::int64_t businessId_ = 0;
  std::int64_t financialYearId_ = 0;
  std::int64_t scheduledAt_ = 0;
};

// Domain and codes of decoding errors.
inline constexpr const char* kReminderDecodingErrorDomain = "QuorvelReminderDecoding";
// The document is not JSON text.
inline constexpr std::int64_t kReminderInvalidJson = 1;
// The document is JSON but not an array of reminders.
inline constexpr std::int64_t kReminderInvalidForm = 2;

// Decodes a JSON array of reminder objects into records in element order. Every element needs the
// eight members "id", "kind", "entityId", "businessId", "financialYearId", "title",
// "description" and "scheduledAt": the texts as JSON strings, the integers as JSON integer
// literals within the signed 64-bit range (5.0, 1e3 and "5" are refused). Other members are
// ignored, whatever their value; when a member occurs twice in one object, the last one counts.
// A UTF-8 byte-order mark before the document is skipped.
// Any failure fails the whole array, with a one-line description that says what and where
// ("element 1: missing member \"description\"", "invalid JSON at line 3, column 7: ...").
// The records share one copy of the parsed texts.
ErrorOr<std::vector<Reminder>> decodeReminders(std::string_view json);
// The same, for a buffer the caller gives away: it is parsed in place and released as soon as the
// parsing is done, which saves a copy of the document.
ErrorOr<std::vector<Reminder>> decodeReminders(std::string&& json);
// Picks the string_view form for a string literal, which would otherwise be ambiguous.
inline ErrorOr<std::vector<Reminder>> decodeReminders(const char* json) {
  return decodeReminders(std::string_view(json));
}

// A JSON array with one object per record, in order, each with exactly the eight members in field
// order; integers in plain decimal. Decoding the result gives equal records.
std::string encodeReminders(std::span<const Reminder> reminders);

}  // namespace quorvel

#endif  // QUORVEL_MODEL_REMINDER_H_
