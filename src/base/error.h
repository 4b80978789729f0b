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

template <typename T>
using Result = std::expected<T, Error>;

// The result of an operation that returns nothing but may fail.
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(Error error) { return std::unexpected<Error>(std::move(error)); }
inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}

inline Status Ok() { return {}; }

}  // namespace base
