// Errors as values: an Error carries one message; Result<T> is a value or an Error.
//
//   base::Result<int> Parse(std::string_view s);
//   auto port = Parse(text);
//   if (!port) return base::Error::Wrap("Error converting port: %s", port.error());
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "absl/strings/str_format.h"

namespace base {

class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}

  // Formats the message with absl::StrFormat directives (%s, %d, %v ...).
  template <typename... Args>
  static Error Format(const absl::FormatSpec<Args...>& format, const Args&... args) {
    return Error(absl::StrFormat(format, args...));
  }

  // Puts context in front of an inner error: `format` holds one %s for its message.
  static Error Wrap(const absl::FormatSpec<std::string>& format, const Error& inner) {
    return Error(absl::StrFormat(format, inner.message()));
  }

  const std::string& message() const { return message_; }

  friend bool operator==(const Error&, const Error&) = default;

 private:
  std::string message_;
};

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
inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}

inline Status Ok() { return {}; }

}  // namespace base
