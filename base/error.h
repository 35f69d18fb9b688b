// Results without exceptions: a value or an error that a person can act on.
#ifndef QUORVEL_BASE_ERROR_H_
#define QUORVEL_BASE_ERROR_H_

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

namespace quorvel {

// What a caller may need to tell apart without looking at codes.
enum class ErrorKind {
  kFailed,    // anything else
  kNotFound,  // the file, folder or item does not exist
};

// An error as the notification centre and the host services report it: a domain, a code and a
// one-line description meant for a person ("cannot read /x/y: No such file or directory").
struct Error {
  std::string domain;
  std::int64_t code = 0;
  std::string description;
  ErrorKind kind = ErrorKind::kFailed;

  bool notFound() const { return kind == ErrorKind::kNotFound; }
  bool operator==(const Error&) const = default;
};

// Either a value of T or an Error.
template <typename T>
class [[nodiscard]] ErrorOr {
 public:
  ErrorOr(T value) : state_(std::in_place_index<0>, std::move(value)) {}      // NOLINT
  ErrorOr(Error error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // REQUIRES: ok().
  const T& value() const& { return std::get<0>(state_); }
  T& value() & { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }

  // REQUIRES: !ok().
  const Error& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, Error> state_;
};

// Success or an Error.
class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(Error error) : error_(std::move(error)), ok_(false) {}  // NOLINT

  static Status Ok() { return Status(); }

  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  // REQUIRES: !ok().
  const Error& error() const { return error_; }

 private:
  Error error_;
  bool ok_ = true;
};

// Domain of errors that come from the C library (code is errno).
inline constexpr const char* kPosixErrorDomain = "NSPOSIXErrorDomain";

}  // namespace quorvel

#endif  // QUORVEL_BASE_ERROR_H_
