/*
 * Turns number text into a normalised digit string with a power of ten, and writes that form back
 * out without an exponent. Parsing gathers all digits as one integer, then strips zeros at both
 * ends, so equal numbers get equal fields. The length and text functions split on the same three
 * positions of the decimal point and must change together.
 */
#include "base/decimal.h"

namespace base {

std::optional<Decimal> ParseDecimal(std::string_view text) {
  Decimal d;
  size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) d.negative = text[i++] == '-';
  const size_t int_start = i;
  while (i < text.size() && IsAsciiDigit(text[i])) ++i;
  const std::string_view int_part = text.substr(int_start, i - int_start);
  std::string_view frac_part;
  if (i < text.size() && text[i] == '.') {
    const size_t frac_start = ++i;
    while (i < text.size() && IsAsciiDigit(text[i])) ++i;
    frac_part = text.substr(frac_start, i - frac_start);
  }
  if (int_part.empty() && frac_part.empty()) return std::nullopt;
  int64_t exponent = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool negative_exponent = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative_exponent = text[i++] == '-';
    const size_t exp_start = i;
    for (; i < text.size() && IsAsciiDigit(text[i]); ++i) {
      // Once past the limit the value stops growing but digits are still consumed, so it stays
      // below 2^35 and cannot overflow.
      if (exponent <= kMaxDecimalExponent) exponent = exponent * 10 + (text[i] - '0');
    }
    if (i == exp_start) return std::nullopt;
    if (negative_exponent) exponent = -exponent;
  }
  if (i != text.size()) return std::nullopt;

  d.digits.reserve(int_part.size() + frac_part.size());
  d.digits.append(int_part).append(frac_part);
  d.exponent = exponent - static_cast<int64_t>(frac_part.size());
  const size_t first = d.digits.find_first_not_of('0');
  // Returning before the range check lets zero pass with any exponent, and drops its sign.
  if (first == std::string::npos) return Decimal{};
  d.digits.erase(0, first);
  const size_t last = d.digits.find_last_not_of('0');
  // Each trailing zero cut moves into the exponent: "0.0150" gives "150" with -4, then "15" with
  // -3.
  d.exponent += static_cast<int64_t>(d.digits.size() - 1 - last);
  d.digits.resize(last + 1);
  const int64_t magnitude = d.exponent + static_cast<int64_t>(d.digits.size());
  if (magnitude > kMaxDecimalExponent || d.exponent < -kMaxDecimalExponent) return std::nullopt;
  return d;
}

int64_t PlainDecimalLength(const Decimal& d) {
  if (d.digits.empty()) return 1;
  const int64_t n = static_cast<int64_t>(d.digits.size());
  const int64_t point = n + d.exponent;  // digits before the decimal point
  // For "15" with exponent -3, point is -1, so 2 + 1 + 2 = 5, the length of "0.015".
  return d.exponent >= 0 ? n + d.exponent : point > 0 ? n + 1 : 2 - point + n;
}

std::string PlainDecimalText(const Decimal& d) {
  if (d.digits.empty()) return "0";
  const int64_t n = static_cast<int64_t>(d.digits.size());
  const int64_t point = n + d.exponent;
  std::string out = d.negative ? "-" : "";
  if (d.exponent >= 0) {
    out.append(d.digits).append(static_cast<size_t>(d.exponent), '0');
  } else if (point > 0) {
    out.append(d.digits, 0, point).append(".").append(d.digits, point);
  } else {
    out.append("0.").append(static_cast<size_t>(-point), '0').append(d.digits);
  }
  return out;
}

}  // namespace base
