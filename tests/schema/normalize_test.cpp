/*
 * Pins down how values that differ in form but not in meaning are reconciled, and how a resource's
 * final state is put together. The first table runs one pair of result and reference through both
 * normalization modes, since the same pair may resolve differently in a plan and in an apply. The
 * second covers the looser equality that treats null and zero values alike and descends into sets,
 * lists and objects. The last test builds a state from values a callback set, with the plan as
 * fallback.
 */
#include "schema/normalize.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/log.h"
#include "tests/schema/fixtures.h"

namespace schema {
namespace {

TEST(NormalizeTest, Table) {
  const Type type = Type::Object({{"s", Type::String()}, {"set", Type::Set(Type::String())}});
  const Value empty_set = Value::Set({});
  // The two sets differ only in letter case, so the expected value shows which side was taken: the
  // plan keeps the result {"A"}, the apply keeps the reference {"a"}.
  const Value planned_set = strSet({"a"});
  const Value server_set = strSet({"A"});
  struct Case {
    const char* name;
    const char* attr;
    Value result;
    Value reference;
    Value want_plan;
    Value want_apply;
  };
  // The modes part in two places. An unknown reference with a null result stays unknown in a plan
  // but becomes null in an apply. For sets, a plan keeps the result, while an apply goes back to
  // the reference, even where one is null and the other empty; only a null reference against a set
  // with elements leaves the result standing. A null string gives way to an empty reference in
  // both modes, but not to "x".
  const Case kCases[] = {
      {"unknown reference, null result", "s", Value::Null(), Value::Unknown(), Value::Unknown(),
       Value::Null()},
      {"unknown reference, known result", "s", str("x"), Value::Unknown(), str("x"), str("x")},
      {"set null against empty", "set", Value::Null(), empty_set, Value::Null(), empty_set},
      {"set empty against null", "set", empty_set, Value::Null(), empty_set, Value::Null()},
      {"set known reference", "set", server_set, planned_set, server_set, planned_set},
      {"set null reference", "set", server_set, Value::Null(), server_set, server_set},
      {"string null against empty", "s", Value::Null(), str(""), str(""), str("")},
      {"string null against text", "s", Value::Null(), str("x"), Value::Null(), Value::Null()},
      {"anything else", "s", str("new"), str("old"), str("new"), str("new")},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // object() fills the attribute a row does not name with null on both sides, so the row's own
    // attribute is the only one that can differ.
    const Value result = object(type, {{c.attr, c.result}});
    const Value reference = object(type, {{c.attr, c.reference}});
    EXPECT_EQ(Normalize(type, result, reference, NormalizeMode::kPlan).Get(c.attr), c.want_plan);
    EXPECT_EQ(Normalize(type, result, reference, NormalizeMode::kApply).Get(c.attr), c.want_apply);
  }
}

TEST(EquivalentTest, Table) {
  struct Case {
    const char* name;
    Value a;
    Value b;
    bool want;
  };
  // Numbers follow two rules. 0.1000000000000000000001 and 0.1 round to the same float64 and are
  // equivalent, but 1.0000000000000000001 is not equivalent to the whole number 1, although it too
  // rounds to 1.0. For sets of objects, finding a match for each element of one side is not
  // enough: null and "" both match the null on the other side, yet "x" is left without a partner,
  // so the sets differ.
  const Case kCases[] = {
      {"equal", str("x"), str("x"), true},
      {"unknowns", Value::Unknown(), Value::Unknown(), true},
      {"unknown and null", Value::Unknown(), Value::Null(), false},
      {"null and empty text", Value::Null(), str(""), true},
      {"zero and false", Value::Int(0), Value::Bool(false), true},
      {"empty set and null", Value::Set({}), Value::Null(), true},
      {"zero and text", Value::Int(0), str("x"), false},
      {"different texts", str("x"), str("y"), false},
      {"set with equivalent elements", strSet({"a", ""}), strSet({"a", ""}), true},
      {"sets of other size", strSet({"a"}), strSet({"a", "b"}), false},
      {"sets of strings in another order", strSet({"b", "c", "a"}), strSet({"a", "b", "c"}), true},
      {"sets of strings that differ in one", strSet({"a", "b", "c"}), strSet({"a", "b", "d"}),
       false},
      {"set of strings against one of numbers", strSet({"1"}), Value::Set({Value::Int(1)}), false},
      {"sets that repeat different elements", Value::Set({str("a"), str("a"), str("b")}),
       Value::Set({str("a"), str("b"), str("b")}), true},
      {"lists element by element", Value::List({str("a"), str("")}),
       Value::List({str("a"), Value::Null()}), true},
      {"lists in another order", Value::List({str("a"), str("b")}),
       Value::List({str("b"), str("a")}), false},
      {"fractions equal as float64", Value::Num(Number::FromDecimal("0.1000000000000000000001")),
       Value::Num(Number(0.1)), true},
      {"whole numbers must be equal", Value::Int(1),
       Value::Num(Number::FromDecimal("1.0000000000000000001")), false},
      {"objects attribute by attribute", Value::Object({{"a", Value::Null()}, {"b", str("x")}}),
       Value::Object({{"a", Value::Bool(false)}, {"b", str("x")}}), true},
      {"objects differ", Value::Object({{"a", str("y")}}), Value::Object({{"a", str("x")}}), false},
      {"sets of objects element by element",
       Value::Set({Value::Object({{"a", Value::Null()}, {"b", str("x")}}),
                   Value::Object({{"a", str("y")}, {"b", Value::Set({})}})}),
       Value::Set({Value::Object({{"a", str("y")}, {"b", Value::Null()}}),
                   Value::Object({{"a", str("")}, {"b", str("x")}})}),
       true},
      {"sets of objects that differ in a member",
       Value::Set({Value::Object({{"a", str("y")}, {"b", str("x")}})}),
       Value::Set({Value::Object({{"a", str("y")}, {"b", str("z")}})}), false},
      {"sets of objects, two alike against two others",
       Value::Set({Value::Object({{"a", Value::Null()}}), Value::Object({{"a", str("")}})}),
       Value::Set({Value::Object({{"a", Value::Null()}}), Value::Object({{"a", str("x")}})}),
       false},
      {"sets of numbers by value", Value::Set({Value::Int(1), Value::Num(Number(0.5))}),
       Value::Set({Value::Num(Number::FromDecimal("0.50000000000000000001")), Value::Int(1)}),
       true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Equivalent(c.a, c.b), c.want);
    // The swapped call catches a comparison that looks for matches from one side only.
    EXPECT_EQ(Equivalent(c.b, c.a), c.want);
  }
}

TEST(StateFromDataTest, SetValuesElseFallbackAndTheId) {
  const Resource record = recordResource();
  // The attributes not given here, name, type and set_ptr, are null in the plan.
  const Value planned = object(record.ObjectType(), {{"id", Value::Unknown()},
                                                     {"zone", str("z.")},
                                                     {"ttl", Value::Unknown()},
                                                     {"records", strSet({"a"})}});
  ResourceData data(&record.attributes, Value::Null(), planned);
  // Only the records and the id are set on the data, so the other attributes must come from the
  // fallback. The repeated "b" is folded into one element.
  data.Set(Key<StringSet>{"records"}, {"b", "b"});
  data.SetId("www.z.:::A");
  const Value state = StateFromData(data, planned);
  EXPECT_EQ(state.Get("id"), str("www.z.:::A"));
  EXPECT_EQ(state.Get("zone"), str("z."));
  EXPECT_TRUE(state.Get("ttl").is_null());  // unknown never reaches a state
  EXPECT_EQ(state.Get("records"), strSet({"b"}));
  // The state must have as many attributes as the object type, so those left null may not be
  // dropped.
  EXPECT_EQ(state.attributes().size(), record.ObjectType().attributes().size());
}

}  // namespace
}  // namespace schema
