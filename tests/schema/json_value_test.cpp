/*
 * Parses short JSON texts with simdjson and compares the untyped value built from each with a
 * table of expected ones.
 */
#include "schema/json_value.h"

#include <gtest/gtest.h>

#include <string>

namespace schema {
namespace {

TEST(UntypedValueFromJsonTest, EachKindOfJsonValue) {
  struct Case {
    const char* json;
    Value want;
  };
  // 18446744073709551615 is 2^64 - 1, too large for a signed 64-bit integer, so its row expects a
  // number built from the decimal text.
  const Case kCases[] = {
      {"null", Value::Null()},
      {"true", Value::Bool(true)},
      {R"("caf\u00e9")", Value::String("caf\xc3\xa9")},
      {"-300", Value::Int(-300)},
      {"18446744073709551615", Value::Num(Number::FromDecimal("18446744073709551615"))},
      {"0.5", Value::Num(Number(0.5))},
      // Arrays are lists: whether they are sets is the attribute's type to say.
      {R"(["b","a","b"])",
       Value::List({Value::String("b"), Value::String("a"), Value::String("b")})},
      {R"({"z":1,"a":{"k":null},"m":[]})",
       Value::Object({{"a", Value::Object({{"k", Value::Null()}})},
                      {"m", Value::List({})},
                      {"z", Value::Int(1)}})},
  };
  // The parser owns the memory that root refers to and reuses it on the next parse, so each value
  // is built before the loop moves on.
  simdjson::dom::parser parser;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.json);
    simdjson::dom::element root;
    ASSERT_EQ(parser.parse(simdjson::padded_string(std::string(c.json))).get(root),
              simdjson::SUCCESS);
    const Value got = UntypedValueFromJson(root);
    EXPECT_EQ(got, c.want);
    // Checked apart from equality, so a list turned into a set is reported whatever operator==
    // makes of the two.
    EXPECT_EQ(got.kind(), c.want.kind());
  }
}

}  // namespace
}  // namespace schema
