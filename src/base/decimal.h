// Decimal numbers written as text: the one grammar the value model and the msgpack codec read,
// the digit test, and the int64 bounds as doubles see them.
//
//   auto d = base::ParseDecimal("-1.50e3");  // {negative, "15", 2}: -15 x 10^2
//   base::PlainDecimalText(*d)               // "-1500"
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace base {

constexpr bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// 2^63, exact as a double: int64 holds [-2^63, 2^63).
inline constexpr double kTwoTo63 = 9223372036854775808.0;
constexpr bool InInt64Range(double d) { return d >= -kTwoTo63 && d < kTwoTo63; }

// A number as ±digits x 10^exponent; `digits` has no leading or trailing zeros and is empty
// for zero (then `negative` is false and `exponent` 0).
struct Decimal {
  bool negative = false;
  std::string digits;
  int64_t exponent = 0;
};

// Exponents beyond this are outside any number a host writes; refusing them keeps the
// arithmetic on decimals free of overflow.
inline constexpr int64_t kMaxDecimalExponent = std::numeric_limits<int32_t>::max();

// Reads [+-]digits[.digits][(e|E)[+-]digits], with digits on at least one side of the point.
// Fails on anything else, and on a nonzero number whose magnitude or exponent passes
// kMaxDecimalExponent; zero, also -0 and 0e99999999999, reads as zero.
std::optional<Decimal> ParseDecimal(std::string_view text);

// The digits of `d` around a decimal point, without exponent: "-1500", "0.015", "0".
std::string PlainDecimalText(const Decimal& d);

// How many characters PlainDecimalText(d) writes, the sign aside, without writing them.
int64_t PlainDecimalLength(const Decimal& d);

}  // namespace base
