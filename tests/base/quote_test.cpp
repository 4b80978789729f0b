#include "base/quote.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(QuoteTest, EscapesEachClass) {
  struct Case {
    std::string_view text;
    std::string_view quoted;
  };
  using namespace std::string_view_literals;
  const Case kCases[] = {
      {"", R"("")"},
      {"abc 123", R"("abc 123")"},
      {R"(a"b\c'd)", R"("a\"b\\c'd")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {"\x00\x01\x1b\x1f"sv, R"("\x00\x01\x1b\x1f")"},
      {"\x7f", R"("\u007f")"},
      // Printable non-ASCII: letters, marks, numbers, punctuation, symbols.
      {"Zürich 日本 e\u0301 \u0663 \u00bf \u20ac \U0001F600",
       "\"Zürich 日本 e\u0301 \u0663 \u00bf \u20ac \U0001F600\""},
      {"\ufffd", "\"\ufffd\""},
      // Spaces other than U+0020, separators and format characters.
      {"a\u00a0b", R"("a\u00a0b")"},
      {"\u3000\u2028\u2029", R"("\u3000\u2028\u2029")"},
      {"\u200b\ufeff\u00ad", R"("\u200b\ufeff\u00ad")"},
      {"\u0085", R"("\u0085")"},
      // Private use, unassigned, and beyond the BMP.
      {"\ue000", R"("\ue000")"},
      {"\u0378", R"("\u0378")"},
      {"\U000F0000\U000E0001", R"("\U000f0000\U000e0001")"},
      // Bytes outside valid UTF-8, one escape per byte.
      {"\xff", R"("\xff")"},
      {"\x80"
       "a",
       R"("\x80a")"},
      {"\xc3", R"("\xc3")"},
      {"\xc0\xaf", R"("\xc0\xaf")"},
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},
      {"\xe2\x82"
       "x",
       R"("\xe2\x82x")"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.quoted);
    EXPECT_EQ(Quote(c.text), c.quoted);
  }
}

}  // namespace
}  // namespace base
