/*
 * Reminder keeps its four texts as string_views plus a shared owner that keeps their memory alive.
 * The public constructor moves the strings into one heap OwnedTexts and points the views at it;
 * sharing points them into memory held by an owner the caller passes. Copies share the owner, so
 * the views stay valid while any copy lives. Moves hand the owner over and empty the source's
 * views.
 */
#include "model/reminder.h"

#include <utility>

#include "base/json_text.h"
#include "model/text.h"

namespace quorvel {

namespace {

// It is made const once, so the strings that the views point into never change or move.
struct OwnedTexts {
  std::string id;
  std::string kind;
  std::string title;
  std::string description;
};

}  // namespace

Reminder::Reminder(std::string id, std::string kind, std::int64_t entityId, std::int64_t businessId,
                   std::int64_t financialYearId, std::string title, std::string description,
                   std::int64_t scheduledAt)
    : entityId_(entityId),
      businessId_(businessId),
      financialYearId_(financialYearId),
      scheduledAt_(scheduledAt) {
  // The views are taken after the strings are moved into the heap object. Views into the
  // parameters would dangle once the constructor returns, short strings included.
  auto texts = std::make_shared<const OwnedTexts>(
      OwnedTexts{std::move(id), std::move(kind), std::move(title), std::move(description)});
  id_ = texts->id;
  kind_ = texts->kind;
  title_ = texts->title;
  description_ = texts->description;
  // The owner is stored last; the views already point into the object it keeps alive.
  owner_ = std::move(texts);
}

Reminder Reminder::sharing(std::shared_ptr<const void> owner, std::string_view id,
                           std::string_view kind, std::int64_t entityId, std::int64_t businessId,
                           std::int64_t financialYearId, std::string_view title,
                           std::string_view description, std::int64_t scheduledAt) {
  Reminder r;
  r.owner_ = std::move(owner);
  r.id_ = id;
  r.kind_ = kind;
  r.title_ = title;
  r.description_ = description;
  r.entityId_ = entityId;
  r.businessId_ = businessId;
  r.financialYearId_ = financialYearId;
  r.scheduledAt_ = scheduledAt;
  return r;
}

// A moved-from shared_ptr is empty, so the source's views must be cleared too; otherwise they
// would point at memory that nothing in the source keeps alive.
Reminder::Reminder(Reminder&& other) noexcept
    : owner_(std::move(other.owner_)),
      id_(std::exchange(other.id_, {})),
      kind_(std::exchange(other.kind_, {})),
      title_(std::exchange(other.title_, {})),
      description_(std::exchange(other.description_, {})),
      entityId_(other.entityId_),
      businessId_(other.businessId_),
      financialYearId_(other.financialYearId_),
      scheduledAt_(other.scheduledAt_) {}

Reminder& Reminder::operator=(Reminder&& other) noexcept {
  // Without this check, a self-move would empty the record's own views.
  if (this != &other) {
    owner_ = std::move(other.owner_);
    id_ = std::exchange(other.id_, {});
    kind_ = std::exchange(other.kind_, {});
    title_ = std::exchange(other.title_, {});
    description_ = std::exchange(other.description_, {});
    entityId_ = other.entityId_;
    businessId_ = other.businessId_;
    financialYearId_ = other.financialYearId_;
    scheduledAt_ = other.scheduledAt_;
  }
  return *this;
}

std::string Reminder::link() const {
  std::string link;
  // The extra 84 bytes cover three integers of at most 20 characters each plus the four '/'
  // separators (64).
  link.reserve(kDeepLinkPrefix.size() + kind_.size() + id_.size() + 4 * 21);
  link += kDeepLinkPrefix;
  appendJsonInteger(link, businessId_);
  link += '/';
  appendJsonInteger(link, financialYearId_);
  link += '/';
  link += kind_;
  link += '/';
  appendJsonInteger(link, entityId_);
  link += '/';
  link += id_;
  return link;
}

// The owner is not compared, so a record made by sharing equals one made from strings with the
// same fields.
bool operator==(const Reminder& a, const Reminder& b) {
  return textEqual(a.id_, b.id_) && textEqual(a.kind_, b.kind_) && a.entityId_ == b.entityId_ &&
         a.businessId_ == b.businessId_ && a.financialYearId_ == b.financialYearId_ &&
         textEqual(a.title_, b.title_) && textEqual(a.description_, b.description_) &&
         a.scheduledAt_ == b.scheduledAt_;
}

}  // namespace quorvel
