/*
 * Pins down the value model that the other schema tests build on: numbers held as an int64, a
 * double or decimal digits, values with shared contents, and types. Numbers compare by amount and
 * not by how they are held. Objects sort their attributes by name, sets compare without regard to
 * order, and changing a value yields a new one.
 */
#include "schema/value.h"

#include <gtest/gtest.h>

namespace schema {
namespace {

TEST(NumberTest, TextIsPlainDecimal) {
  struct Case {
    Number number;
    const char* text;
  };
  // Text writes exponents out and drops needless zeros: "2.50E+1" moves the point one place to
  // 25.0 and prints 25, and "-0" loses its sign. Decimals with more digits than a double holds
  // keep each digit.
  const Case kCases[] = {
      {Number(int64_t{300}), "300"},
      {Number(int64_t{-7}), "-7"},
      {Number(300.5), "300.5"},
      {Number(300.0), "300"},
      {Number(-0.25), "-0.25"},
      {Number(1e20), "100000000000000000000"},
      {Number(1.5e-7), "0.00000015"},
      {Number(0.1), "0.1"},
      {Number::FromDecimal("1e20"), "100000000000000000000"},
      {Number::FromDecimal("0.10"), "0.1"},
      {Number::FromDecimal("-0"), "0"},
      {Number::FromDecimal("007"), "7"},
      {Number::FromDecimal("2.50E+1"), "25"},
      {Number::FromDecimal("12345678901234567890123"), "12345678901234567890123"},
      {Number::FromDecimal("0.1000000000000000000000000001"), "0.1000000000000000000000000001"},
      {Number::FromDecimal("-9223372036854775808"), "-9223372036854775808"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.number.Text(), c.text);
  }
}

TEST(NumberTest, ParseChoosesTheExactRepresentation) {
  auto i = Number::Parse("300");
  ASSERT_TRUE(i);
  EXPECT_TRUE(i->is_int());
  auto f = Number::Parse("300.5");
  ASSERT_TRUE(f);
  EXPECT_TRUE(f->is_float());
  // Beyond int64 and beyond what a double keeps: the digits survive as text.
  auto big = Number::Parse("9223372036854775809");
  ASSERT_TRUE(big);
  // This is 2 above the int64 maximum of 9223372036854775807, and a double would round it to
  // 9223372036854775808. AsInt therefore gives nothing, although the number is whole.
  EXPECT_TRUE(big->is_decimal());
  EXPECT_EQ(big->Text(), "9223372036854775809");
  EXPECT_FALSE(big->AsInt());
  EXPECT_TRUE(big->IsWhole());

  // The entire text must be a number: surrounding spaces, hex and an exponent without digits are
  // refused. 1e99999 is well formed but refused too.
  for (const char* bad : {"", "-", "abc", "1e", "1.2.3", " 1", "1 ", "0x10", "1e99999"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(Number::Parse(bad));
  }
}

TEST(NumberTest, WholeAndIntConversion) {
  EXPECT_TRUE(Number(300.0).IsWhole());
  EXPECT_EQ(Number(300.0).AsInt(), 300);
  EXPECT_FALSE(Number(300.5).IsWhole());
  EXPECT_FALSE(Number(300.5).AsInt());
  // 1e20 is whole but exceeds the int64 range of about 9.2e18, so the result is empty rather than
  // wrapped.
  EXPECT_FALSE(Number(1e20).AsInt());
  EXPECT_EQ(Number::FromDecimal("3e2").AsInt(), 300);
  EXPECT_DOUBLE_EQ(Number::FromDecimal("12345678901234567890123").AsDouble(),
                   1.2345678901234568e22);
}

TEST(NumberTest, EqualityIgnoresRepresentation) {
  EXPECT_EQ(Number(int64_t{300}), Number(300.0));
  EXPECT_EQ(Number(int64_t{300}), Number::FromDecimal("3.00e2"));
  EXPECT_FALSE(Number(int64_t{300}) == Number(300.5));
  // The two differ only in the last of 23 digits and would round to the same double, so equality
  // has to look at the digits.
  EXPECT_FALSE(Number::FromDecimal("12345678901234567890123") ==
               Number::FromDecimal("12345678901234567890124"));
}

TEST(ValueTest, ObjectsSortAttributesAndCopyCheaply) {
  Value v = Value::Object({{"ttl", Value::Int(300)}, {"name", Value::String("example.com.")}});
  ASSERT_EQ(v.attributes().size(), 2u);
  EXPECT_EQ(v.attributes()[0].first, "name");
  EXPECT_EQ(v.Get("ttl").number().AsInt(), 300);
  EXPECT_TRUE(v.Get("missing").is_null());
  // Get answers null both for an absent attribute and for a value that is no object, so callers
  // need not test the kind first.
  EXPECT_TRUE(Value::String("x").Get("name").is_null());

  Value copy = v;
  EXPECT_EQ(&copy.attributes(), &v.attributes());  // shared, not duplicated

  // With replaces an attribute that exists and adds one that doesn't, keeping the order: zone
  // sorts after ttl and ends up last.
  Value changed = v.With("ttl", Value::Int(60)).With("zone", Value::String("z."));
  EXPECT_EQ(changed.Get("ttl").number().AsInt(), 60);
  EXPECT_EQ(changed.attributes().back().first, "zone");
  EXPECT_EQ(v.Get("ttl").number().AsInt(), 300);  // the original is untouched
}

TEST(ValueTest, Equality) {
  auto s = [](const char* t) { return Value::String(t); };
  EXPECT_EQ(Value::Set({s("a"), s("b")}), Value::Set({s("b"), s("a")}));
  EXPECT_FALSE(Value::Set({s("a"), s("b")}) == Value::Set({s("a"), s("c")}));
  EXPECT_FALSE(Value::List({s("a"), s("b")}) == Value::List({s("b"), s("a")}));
  EXPECT_FALSE(Value::Set({s("a")}) == Value::List({s("a")}));
  EXPECT_FALSE(Value::Null() == Value::Unknown());
  // Plain equality tells null from empty text, unlike the element keys of nested sets, which match
  // null with the zero value.
  EXPECT_FALSE(Value::Null() == s(""));
  EXPECT_EQ(Value::Int(300), Value::Num(Number(300.0)));
  EXPECT_FALSE(Value::Bool(true) == Value::Bool(false));
  EXPECT_EQ(Value::Set({Value::Int(1), s("a")}), Value::Set({s("a"), Value::Int(1)}));
  // Both sets have two elements and each "a" on the left occurs on the right, so neither a size
  // check nor a one-way search is enough; duplicates must be paired off.
  EXPECT_FALSE(Value::Set({s("a"), s("a")}) == Value::Set({s("a"), s("b")}));
}

TEST(ValueTest, WhollyKnown) {
  // Null is a known value. Only an unknown, at whatever depth inside sets, lists or objects, makes
  // the answer false.
  EXPECT_TRUE(Value::Null().IsWhollyKnown());
  EXPECT_FALSE(Value::Unknown().IsWhollyKnown());
  EXPECT_FALSE(Value::Set({Value::String("a"), Value::Unknown()}).IsWhollyKnown());
  EXPECT_FALSE(Value::Object({{"a", Value::List({Value::Unknown()})}}).IsWhollyKnown());
  EXPECT_TRUE(Value::Object({{"a", Value::Set({Value::String("x")})}}).IsWhollyKnown());
}

TEST(TypeTest, ObjectAttributesAndEquality) {
  Type t = Type::Object({{"zone", Type::String()}, {"records", Type::Set(Type::String())}});
  EXPECT_EQ(t.attributes()[0].first, "records");
  ASSERT_NE(t.attribute("records"), nullptr);
  EXPECT_EQ(*t.attribute("records"), Type::Set(Type::String()));
  // An absent attribute gives a null pointer, so a lookup must be checked before it is
  // dereferenced.
  EXPECT_EQ(t.attribute("ttl"), nullptr);
  EXPECT_FALSE(Type::Set(Type::String()) == Type::List(Type::String()));
  EXPECT_FALSE(Type::Set(Type::String()) == Type::Set(Type::Number()));
}

}  // namespace
}  // namespace schema
