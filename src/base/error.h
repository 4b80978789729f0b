// Errors as values: an Error carries one message and a kind; Result<T> is a value or an Error.
//
//   base::Result<int> Parse(std::string_view s);
//   auto port = Parse(text);
//   if (!port) return base::Error::Wrap("Error converting port: %s", port.error());
//
//   ASSIGN_OR_RETURN(auto zone, GetZone(client, name));   // returns the error, if any
//   RETURN_IF_ERROR(DeleteZone(client, name));
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "absl/strings/str_format.h"

namespace base {

// What a caller may do about a failure, set where it is known. Messages never show it.
enum class ErrorKind {
  kFailed,              // nothing more is known
  kNotFound,            // what was asked for is not there
  kTransient,           // nothing was sent (the connection was refused): a repeat may succeed
  kNoAnswer,            // sent, then the connection closed before any answer: it may have been
                        // applied, and a repeat is likely to be answered
  kUnknownOutcome,      // sent, then the exchange failed otherwise (a time-out, an answer cut
                        // off or unusable, a 5xx): it may have been applied
  kRefusedCredentials,  // the server refused the key
  kInvalidArgument,     // the request itself is wrong; the same one fails again
  kCancelled,           // the provider is stopping: nothing more is tried
  kUnreachable,         // nothing was sent: the server took no connection of late (see
                        // http::Breaker), so the call fails at once
  kInternal,            // a fault of this program or its machine
  kShown,               // already shown to the person in full (a program's own diagnostics, as
                        // they came): the caller adds nothing, only fails
};

class Error {
 public:
  Error() = default;
  explicit Error(std::string message, ErrorKind kind = ErrorKind::kFailed)
      : message_(std::move(message)), kind_(kind) {}

  // Formats the message with absl::StrFormat directives (%s, %d, %v ...).
  template <typename... Args>
  static Error Format(const absl::FormatSpec<Args...>& format, const Args&... args) {
    return Error(absl::StrFormat(format, args...));
  }

  // Puts context in front of an inner error, keeping its kind: `format` holds one %s for its
  // message.
  static Error Wrap(const absl::FormatSpec<std::string>& format, const Error& inner) {
    return Error(absl::StrFormat(format, inner.message()), inner.kind());
  }

  const std::string& message() const { return message_; }
  ErrorKind kind() const { return kind_; }

  // The same message with another kind.
  Error WithKind(ErrorKind kind) && {
    kind_ = kind;
    return std::move(*this);
  }

  friend bool operator==(const Error&, const Error&) = default;

 private:
  std::string message_;
  ErrorKind kind_ = ErrorKind::kFailed;
};

// Whether a request that failed so may have changed something on the server.
inline bool MayHaveApplied(ErrorKind kind) {
  return kind == ErrorKind::kNoAnswer || kind == ErrorKind::kUnknownOutcome;
}

// A value or an Error. Must be used: a dropped one warns (and fails the -Werror build), so an
// error cannot be lost by forgetting to look at it.
template <typename T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
  Result() = default;
  Result(std::expected<T, Error> other) : std::expected<T, Error>(std::move(other)) {}
};

// The result of an operation that returns nothing but may fail; must be used, as Result.
class [[nodiscard]] Status : public std::expected<void, Error> {
 public:
  using std::expected<void, Error>::expected;
  Status() = default;
  Status(std::expected<void, Error> other) : std::expected<void, Error>(std::move(other)) {}
};

inline std::unexpected<Error> Fail(Error error) { return std::unexpected<Error>(std::move(error)); }
inline std::unexpected<Error> Fail(std::string message, ErrorKind kind = ErrorKind::kFailed) {
  return std::unexpected<Error>(Error(std::move(message), kind));
}

inline Status Ok() { return {}; }

}  // namespace base

// Returns the error of `expr` (a Status or Result) from the enclosing function, if it has one.
#define RETURN_IF_ERROR(expr)                               \
  do {                                                      \
    if (auto base_status_ = (expr); !base_status_) {        \
      return ::base::Fail(std::move(base_status_).error()); \
    }                                                       \
  } while (false)

// `lhs = *expr` for a Result `expr` holding a value; returns its error otherwise.
#define ASSIGN_OR_RETURN(lhs, expr) \
  BASE_ASSIGN_OR_RETURN_(BASE_CONCAT_(base_result_, __LINE__), lhs, expr)
#define BASE_ASSIGN_OR_RETURN_(result, lhs, expr)              \
  auto result = (expr);                                        \
  if (!result) return ::base::Fail(std::move(result).error()); \
  lhs = *std::move(result)
#define BASE_CONCAT_(a, b) BASE_CONCAT_INNER_(a, b)
#define BASE_CONCAT_INNER_(a, b) a##b
