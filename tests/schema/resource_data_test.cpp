#include "schema/resource_data.h"

#include <gtest/gtest.h>

namespace schema {
namespace {

// Declarations shaped like the record resource: one of each value type and both set hashes.
std::vector<Attribute> declarations() {
  std::vector<Attribute> attrs(5);
  attrs[0].name = "zone";
  attrs[1].name = "ttl";
  attrs[1].type = ValueType::kInt;
  attrs[2].name = "set_ptr";
  attrs[2].type = ValueType::kBool;
  attrs[3].name = "records";
  attrs[3].type = ValueType::kStringSet;
  attrs[3].set_hash = SetHash::kString;
  attrs[4].name = "masters";
  attrs[4].type = ValueType::kStringSet;
  return attrs;
}

Value strSet(std::initializer_list<const char*> texts) {
  std::vector<Value> out;
  for (const char* t : texts) out.push_back(Value::String(t));
  return Value::Set(std::move(out));
}

class ResourceDataTest : public ::testing::Test {
 protected:
  std::vector<Attribute> attrs_ = declarations();
};

TEST_F(ResourceDataTest, GetAnswersFromTheNewestSource) {
  Value prior = Value::Object(
      {{"id", Value::String("www:::A")}, {"zone", Value::String("old.")}, {"ttl", Value::Int(60)}});
  Value planned = Value::Object(
      {{"id", Value::String("www:::A")}, {"zone", Value::String("new.")}, {"ttl", Value::Null()}});
  ResourceData d(&attrs_, prior, planned);
  EXPECT_EQ(d.Id(), "www:::A");
  EXPECT_EQ(d.GetString("zone"), "new.");
  EXPECT_EQ(d.GetInt("ttl"), 0);  // planned null wins over the prior 60
  ASSERT_TRUE(d.SetString("zone", "set."));
  EXPECT_EQ(d.GetString("zone"), "set.");
  EXPECT_TRUE(d.IsSet("zone"));
  EXPECT_FALSE(d.IsSet("ttl"));

  ResourceData read(&attrs_, prior, Value::Null());
  EXPECT_EQ(read.GetString("zone"), "old.");
  EXPECT_EQ(read.GetInt("ttl"), 60);
}

TEST_F(ResourceDataTest, IdComesFromStateElsePlanned) {
  Value with_id = Value::Object({{"id", Value::String("x")}});
  EXPECT_EQ(ResourceData(&attrs_, with_id, Value::Null()).Id(), "x");
  EXPECT_EQ(ResourceData(&attrs_, Value::Null(), with_id).Id(), "x");
  Value create = Value::Object({{"id", Value::Unknown()}, {"zone", Value::String("z.")}});
  ResourceData d(&attrs_, Value::Null(), create);
  EXPECT_EQ(d.Id(), "");
  d.SetId("www:::A");
  EXPECT_EQ(d.Id(), "www:::A");
}

TEST_F(ResourceDataTest, ZeroValuesAndPresence) {
  Value planned = Value::Object({{"zone", Value::String("")},
                                 {"ttl", Value::Unknown()},
                                 {"set_ptr", Value::Bool(false)},
                                 {"records", Value::Set({})},
                                 {"masters", strSet({"10.0.0.1"})}});
  ResourceData d(&attrs_, Value::Null(), planned);
  EXPECT_EQ(d.Get("ttl"), Value::Int(0));  // unknown reads as zero
  EXPECT_EQ(d.Get("records"), Value::Set({}));
  struct Case {
    const char* key;
    bool ok;
  };
  for (const Case& c : {Case{"zone", false}, Case{"ttl", false}, Case{"set_ptr", false},
                        Case{"records", false}, Case{"masters", true}}) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(d.GetOk(c.key).second, c.ok);
  }
  ASSERT_TRUE(d.Set("set_ptr", Value::Bool(true)));
  EXPECT_TRUE(d.GetOk("set_ptr").second);
  EXPECT_TRUE(d.GetBool("set_ptr"));

  ResourceData empty(&attrs_, Value::Null(), Value::Null());
  EXPECT_EQ(empty.Get("zone"), Value::String(""));
  EXPECT_FALSE(empty.GetOk("masters").second);
  EXPECT_TRUE(empty.GetSetList("masters").empty());
}

TEST_F(ResourceDataTest, SetFoldsListsByTheAttributesHashAndListsInSetOrder) {
  ResourceData d(&attrs_, Value::Null(), Value::Null());
  ASSERT_TRUE(d.SetStrings("records", {"abc", "b", "abc", "plumless", "buckeroo"}));
  Value stored = d.Raw("records");
  EXPECT_EQ(stored.kind(), Value::Kind::kSet);
  EXPECT_EQ(stored, strSet({"abc", "b", "plumless"}));
  EXPECT_EQ(d.GetSetList("records"), (std::vector<std::string>{"plumless", "b", "abc"}));

  ASSERT_TRUE(d.SetStrings("masters", {"l", "a"}));
  EXPECT_EQ(d.GetSetList("masters"), (std::vector<std::string>{"a", "l"}));
  // Planned sets list in set order too, whatever order they arrived in.
  ResourceData p(&attrs_, Value::Null(), Value::Object({{"records", strSet({"abc", "b"})}}));
  EXPECT_EQ(p.GetSetList("records"), (std::vector<std::string>{"b", "abc"}));
}

TEST_F(ResourceDataTest, SetRefusesUnknownKeysAndWrongKinds) {
  ResourceData d(&attrs_, Value::Null(), Value::Null());
  EXPECT_FALSE(d.SetString("nope", "x"));
  EXPECT_FALSE(d.SetString("id", "x"));
  EXPECT_FALSE(d.Set("ttl", Value::String("300")));
  EXPECT_FALSE(d.Set("records", Value::String("a")));
  EXPECT_FALSE(d.Set("records", Value::List({Value::Int(1)})));
  EXPECT_FALSE(d.IsSet("ttl"));
  EXPECT_TRUE(d.SetInt("ttl", 300));
  EXPECT_EQ(d.GetInt("ttl"), 300);
  EXPECT_TRUE(d.Set("zone", Value::Null()));
  EXPECT_EQ(d.GetString("zone"), "");
}

TEST_F(ResourceDataTest, HasChange) {
  struct Case {
    const char* name;
    const char* key;
    Value prior;
    Value planned;
    bool change;
  };
  const Case kCases[] = {
      {"same text", "zone", Value::String("a."), Value::String("a."), false},
      {"other text", "zone", Value::String("a."), Value::String("A."), true},
      {"null is empty", "zone", Value::Null(), Value::String(""), false},
      {"to null", "zone", Value::String("a."), Value::Null(), true},
      {"unknown is not given", "zone", Value::String("a."), Value::Unknown(), false},
      {"number forms", "ttl", Value::Int(300), Value::Num(Number(300.0)), false},
      {"number", "ttl", Value::Int(300), Value::Int(60), true},
      {"bool null is false", "set_ptr", Value::Null(), Value::Bool(false), false},
      {"bool", "set_ptr", Value::Bool(false), Value::Bool(true), true},
      {"set order", "records", strSet({"a", "b"}), strSet({"b", "a"}), false},
      {"set null is empty", "records", Value::Null(), Value::Set({}), false},
      {"set element", "records", strSet({"a"}), strSet({"a", "b"}), true},
      {"colliding set elements", "records", strSet({"plumless"}), strSet({"buckeroo"}), false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ResourceData d(&attrs_, Value::Object({{c.key, c.prior}}), Value::Object({{c.key, c.planned}}));
    EXPECT_EQ(d.HasChange(c.key), c.change);
  }
  ResourceData refresh(&attrs_, Value::Object({{"zone", Value::String("a.")}}), Value::Null());
  EXPECT_FALSE(refresh.HasChange("zone"));
}

}  // namespace
}  // namespace schema
