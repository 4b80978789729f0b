/*
 * Checks JSON string escaping and the compact document writer. The escaper appends to a string the
 * caller owns, so it is tried on short texts one by one and on a long text behind an existing
 * prefix. The writer is driven through nested objects and arrays, and the finished text shows that
 * it places commas and colons itself.
 */
#include "base/json_write.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

namespace base {
namespace {

std::string Json(std::string_view text) {
  std::string out;
  AppendJsonString(out, text);
  return out;
}

TEST(AppendJsonStringTest, EscapesExactlyTheListedCharacters) {
  struct Case {
    std::string_view text;
    std::string_view json;
  };
  using namespace std::string_view_literals;
  const Case kCases[] = {
      {"", R"("")"},
      {"plain text /'", R"("plain text /'")"},
      {R"(a"b\c)", R"("a\"b\\c")"},
      {"\n\r\t", R"("\n\r\t")"},
      {"\x00\x01\b\f\x0b\x1f"sv, R"("\u0000\u0001\u0008\u000c\u000b\u001f")"},
      {"a<b>c&d", R"("a\u003cb\u003ec\u0026d")"},
      {"\x7f", "\"\x7f\""},
      {"\u2028x\u2029", R"("\u2028x\u2029")"},
      {"é日\U0001F600\ufffd\u00a0", "\"é日\U0001F600\ufffd\u00a0\""},
      {"\xff", R"("\ufffd")"},
      {"a\xe2\x80"
       "b",
       R"("a\ufffd\ufffdb")"},
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"\xc0\xaf", R"("\ufffd\ufffd")"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(Json(c.text), c.json);
  }
}

TEST(AppendJsonStringTest, AppendsAndKeepsRunsIntactInLongText) {
  // Raw runs between escapes are copied in bulk; a long repeated text shows any lost or
  // duplicated byte at a run's edge.
  std::string text, expected = "\"";
  for (int i = 0; i < 20000; ++i) {
    text +=
        "ab<cd\xff"
        "é\n\u2028xyz";
    expected += R"(ab\u003ccd\ufffdé\n\u2028xyz)";
  }
  expected += '"';
  std::string out = "prefix:";
  AppendJsonString(out, text);
  expected.insert(0, "prefix:");
  // Report where the texts part rather than printing megabytes.
  const auto [got_at, want_at] =
      std::mismatch(out.begin(), out.end(), expected.begin(), expected.end());
  // The comparison stops at the end of the shorter text, so both positions must be at their ends;
  // otherwise a missing or extra tail would pass.
  EXPECT_TRUE(got_at == out.end() && want_at == expected.end())
      << "first difference at byte " << (got_at - out.begin()) << " of " << out.size();
}

TEST(JsonWriterTest, WritesCompactNestedDocument) {
  JsonWriter w;
  w.BeginObject();
  w.Key("name");
  w.String("a<b");
  w.Key("n");
  // The smallest int64 has no positive counterpart, so printing it by negating first would
  // overflow.
  w.Int(std::numeric_limits<int64_t>::min());
  w.Key("list");
  w.BeginArray();
  w.Int(0);
  w.Bool(true);
  w.Bool(false);
  w.Null();
  w.BeginObject();
  w.EndObject();
  w.BeginArray();
  w.EndArray();
  // Raw text is copied unchanged but still gets its comma as an array element.
  w.Raw(R"({"x":1})");
  w.EndArray();
  w.Key("k\"");
  w.Int(42);
  w.EndObject();
  EXPECT_EQ(
      w.str(),
      R"({"name":"a\u003cb","n":-9223372036854775808,"list":[0,true,false,null,{},[],{"x":1}],"k\"":42})");
}

TEST(JsonWriterTest, TakeLeavesAnEmptyWriter) {
  JsonWriter w;
  w.BeginArray();
  w.Int(1);
  w.EndArray();
  EXPECT_EQ(w.Take(), "[1]");
  EXPECT_EQ(w.str(), "");
  // The 2 comes out without a comma before it, so Take must reset the separator state along with
  // the text.
  w.Int(2);
  EXPECT_EQ(w.str(), "2");
}

}  // namespace
}  // namespace base
