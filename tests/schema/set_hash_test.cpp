#include "schema/set_hash.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/schema/fixtures.h"

namespace schema {
namespace {

std::vector<Value> strings(std::initializer_list<const char*> texts) {
  std::vector<Value> out;
  for (const char* t : texts) out.push_back(Value::String(t));
  return out;
}

std::vector<std::string> texts(const std::vector<Value>& values) {
  std::vector<std::string> out;
  for (const auto& v : values) out.push_back(v.str());
  return out;
}

TEST(SetHashTest, Codes) {
  struct Case {
    const char* value;
    SetHash hash;
    int64_t code;  // CRC-32 as computed by zlib.crc32 elsewhere
  };
  const Case kCases[] = {
      {"a", SetHash::kDefault, 2352259389},  // of "a;"
      {"l", SetHash::kDefault, 966451056},
      {"10.0.0.1", SetHash::kDefault, 170474134},
      {"b", SetHash::kString, 1908338681},
      {"abc", SetHash::kString, 891568578},
      {"", SetHash::kString, 0},
      {" ", SetHash::kString, 3916222277},
      {"10.0.0.1", SetHash::kString, 654229907},  // exactly one 8-byte step
      {"mail.example.com.", SetHash::kDefault, 854879572},
      {"v=spf1 include:_spf.example.net ~all", SetHash::kString, 1327975201},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(HashCode(Value::String(c.value), c.hash), c.code);
  }
}

TEST(SetHashTest, OrderIsByDecimalTextOfTheCode) {
  // a's code has ten digits beginning with 2, l's nine beginning with 9.
  EXPECT_EQ(texts(SetOrder(strings({"l", "a"}), SetHash::kDefault)),
            (std::vector<std::string>{"a", "l"}));
  EXPECT_EQ(texts(SetOrder(strings({"a", "l"}), SetHash::kDefault)),
            (std::vector<std::string>{"a", "l"}));
  // b's code begins with 1, abc's with 8.
  EXPECT_EQ(texts(SetOrder(strings({"abc", "b"}), SetHash::kString)),
            (std::vector<std::string>{"b", "abc"}));
  // The separator changes codes, so the same values can order differently.
  EXPECT_EQ(texts(SetOrder(strings({"10.0.0.2:5300", "10.0.0.1"}), SetHash::kDefault)),
            (std::vector<std::string>{"10.0.0.1", "10.0.0.2:5300"}));
}

TEST(SetHashTest, EqualCodesFoldKeepingTheFirst) {
  // A known CRC-32 collision; equal lengths keep colliding with ";" appended.
  ASSERT_EQ(HashCode(Value::String("plumless"), SetHash::kString),
            HashCode(Value::String("buckeroo"), SetHash::kString));
  ASSERT_EQ(HashCode(Value::String("plumless"), SetHash::kDefault),
            HashCode(Value::String("buckeroo"), SetHash::kDefault));
  for (SetHash hash : {SetHash::kString, SetHash::kDefault}) {
    EXPECT_EQ(texts(FoldSet(strings({"plumless", "x", "buckeroo"}), hash)),
              (std::vector<std::string>{"plumless", "x"}));
    EXPECT_EQ(texts(FoldSet(strings({"buckeroo", "plumless"}), hash)),
              (std::vector<std::string>{"buckeroo"}));
    std::vector<std::string> ordered =
        texts(SetOrder(strings({"buckeroo", "b", "plumless", "b"}), hash));
    EXPECT_EQ(ordered.size(), 2u);
    std::sort(ordered.begin(), ordered.end());
    EXPECT_EQ(ordered, (std::vector<std::string>{"b", "buckeroo"})) << "the first added stays";
  }
  EXPECT_EQ(texts(FoldSet(strings({"a", "a", "b", "a"}), SetHash::kDefault)),
            (std::vector<std::string>{"a", "b"}));
}

// Elements of a set of nested objects count as one only when every attribute matches, a null
// matching its type's zero value; order is by key, the first of equal ones kept.
TEST(SetHashTest, ObjectElementsByKey) {
  const Resource r = zoneContentResource();
  const Attribute& sets = *r.Find("record_set");
  const Value www = recordSet(r, {{"name", Value::String("www.")},
                                  {"type", Value::String("A")},
                                  {"records", Value::Set({Value::String("192.0.2.1")})}});
  struct Case {
    const char* name;
    Value a;
    Value b;
    bool same;
  };
  const Case kCases[] = {
      {"equal", www, www, true},
      {"null and zero values", www,
       www.With("ttl", Value::Int(0))
           .With("disabled", Value::Bool(false))
           .With("comment", Value::String(""))
           .With("records", Value::Set({Value::String("192.0.2.1")})),
       true},
      {"another ttl", www, www.With("ttl", Value::Int(60)), false},
      {"true against null", www, www.With("disabled", Value::Bool(true)), false},
      {"an inner set compares as a set",
       www.With("records", Value::Set({Value::String("a"), Value::String("b")})),
       www.With("records", Value::Set({Value::String("b"), Value::String("a")})), true},
      // Texts joined by ";" would read alike: "x;false;y" ";" "false" ";" "" against
      // "x" ";" "false" ";" "y;false;".
      {"texts split elsewhere",
       www.With("comment", Value::String("x;false;y")).With("name", Value::String("")),
       www.With("comment", Value::String("x")).With("name", Value::String("y;false;")), false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ElementKey(c.a, sets) == ElementKey(c.b, sets), c.same);
    EXPECT_EQ(SameElements(Value::Set({c.a}), Value::Set({c.b}), sets), c.same);
    EXPECT_EQ(FoldSet({c.a, c.b}, sets).size(), c.same ? 1u : 2u);
  }

  const Value mail = www.With("name", Value::String("mail."));
  EXPECT_TRUE(SameElements(Value::Null(), Value::Set({}), sets));
  EXPECT_FALSE(SameElements(Value::Null(), Value::Set({www}), sets));
  EXPECT_TRUE(SameElements(Value::Set({www, mail}), Value::List({mail, www, mail}), sets));
  const std::vector<Value> ordered = SetOrder({www, mail, www.With("ttl", Value::Int(0))}, sets);
  ASSERT_EQ(ordered.size(), 2u);
  EXPECT_EQ(ordered, SetOrder({mail, www}, sets));  // the same order whatever came first
  EXPECT_EQ(std::count(ordered.begin(), ordered.end(), www), 1);  // the first of equal ones
}

}  // namespace
}  // namespace schema
