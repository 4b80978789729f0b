/*
 * Holds decimal parsing to a table: each accepted text must come back as the expected plain text,
 * with matching length and exponent, and each refused one must give no value. A second test pins
 * both ends of the int64 range check on doubles.
 */
#include "base/decimal.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(DecimalTest, ReadsTheGrammarAndNormalises) {
  struct Case {
    const char* text;
    std::optional<const char*> plain;  // nullopt: refused
    int64_t exponent = 0;
  };
  const Case kCases[] = {
      {"0", "0"},
      {"-0.000", "0"},
      {"0e99999999999", "0"},
      {"+12.50", "12.5", -1},
      {"-1.50e3", "-1500", 2},
      {".5", "0.5", -1},
      {"5.", "5"},
      {"1e-3", "0.001", -3},
      {"1200", "1200", 2},
      {"", std::nullopt},
      {"-", std::nullopt},
      {".", std::nullopt},
      {"1e", std::nullopt},
      {"1e+", std::nullopt},
      {"0x10", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1.2.3", std::nullopt},
      {"1e2147483648", std::nullopt},
      {"1e-2147483648", std::nullopt},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    auto d = ParseDecimal(c.text);
    ASSERT_EQ(d.has_value(), c.plain.has_value());
    if (!d) continue;
    EXPECT_EQ(PlainDecimalText(*d), *c.plain);
    // The length leaves out the sign, so a negative value adds one: -1500 counts 4 digits and
    // prints 5 characters.
    EXPECT_EQ(PlainDecimalLength(*d) + (d->negative ? 1 : 0),
              static_cast<int64_t>(PlainDecimalText(*d).size()));
    // Trailing zeros move into the exponent, so 1200 is 12 with exponent 2. Without digits there
    // is no exponent worth comparing.
    if (!d->digits.empty()) {
      EXPECT_EQ(d->exponent, c.exponent);
    }
  }
}

TEST(DecimalTest, Int64RangeIsHalfOpen) {
  EXPECT_TRUE(InInt64Range(-kTwoTo63));
  // 2^63 is one past the largest int64, while -2^63 is the smallest and so belongs to the range.
  EXPECT_FALSE(InInt64Range(kTwoTo63));
  EXPECT_TRUE(InInt64Range(9223372036854774784.0));  // the largest double below 2^63
  EXPECT_FALSE(InInt64Range(-1e19));
}

}  // namespace
}  // namespace base
