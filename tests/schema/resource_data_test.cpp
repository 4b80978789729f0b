/*
 * Exercises the object through which callbacks read and write a resource's attributes. A read is
 * answered from the value last set, then from the planned object, then from the prior state, and
 * null or unknown comes out as the zero value of the declared type. Writes are checked against the
 * declarations and folded into sets before they are stored, and a write that does not fit ends the
 * process. The later tests apply the same rules to sets of nested objects, whose elements are made
 * by the data object, filled and then set together.
 */
#include "schema/resource_data.h"

#include <gtest/gtest.h>

#include "tests/schema/fixtures.h"

namespace schema {
namespace {

constexpr Key<std::string> kZone{"zone"};
constexpr Key<int64_t> kTTL{"ttl"};
constexpr Key<bool> kSetPtr{"set_ptr"};
constexpr Key<StringSet> kRecords{"records"};
constexpr Key<StringSet> kMasters{"masters"};

// Declarations shaped like the record resource: one of each value type and both set hashes.
std::vector<Attribute> declarations() {
  // The order is relied on by the test of Declare, which checks these entries by position. Only
  // records names a set hash; masters keeps the default one.
  return {Declare(kZone), Declare(kTTL), Declare(kSetPtr),
          Declare(kRecords, {.set_hash = SetHash::kString}), Declare(kMasters)};
}

class ResourceDataTest : public ::testing::Test {
 protected:
  // Handed to ResourceData by address, so the fixture owns the declarations and keeps them alive
  // for the whole test.
  std::vector<Attribute> attrs_ = declarations();
};

TEST_F(ResourceDataTest, DeclareTakesTheNameAndTypeOfTheKey) {
  const std::vector<Attribute> attrs = declarations();
  const ValueType want[] = {ValueType::kString, ValueType::kInt, ValueType::kBool,
                            ValueType::kStringSet, ValueType::kStringSet};
  const char* names[] = {"zone", "ttl", "set_ptr", "records", "masters"};
  // Stops the test before the loop if the counts differ, since one index runs through the
  // declarations and both expected arrays.
  ASSERT_EQ(attrs.size(), std::size(want));
  for (size_t i = 0; i < attrs.size(); ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(attrs[i].name, names[i]);
    EXPECT_EQ(attrs[i].type, want[i]);
  }
  EXPECT_EQ(attrs[3].set_hash, SetHash::kString);
  // zone is declared without options, so it must not come out as required.
  EXPECT_FALSE(attrs[0].required);
}

TEST_F(ResourceDataTest, GetAnswersFromTheNewestSource) {
  Value prior = Value::Object(
      {{"id", Value::String("www:::A")}, {"zone", Value::String("old.")}, {"ttl", Value::Int(60)}});
  // A null in the plan is an answer in itself, not a gap: ttl reads as 0 here although the prior
  // state holds 60.
  Value planned = Value::Object(
      {{"id", Value::String("www:::A")}, {"zone", Value::String("new.")}, {"ttl", Value::Null()}});
  ResourceData d(&attrs_, prior, planned);
  EXPECT_EQ(d.Id(), "www:::A");
  EXPECT_EQ(d.Get(kZone), "new.");
  EXPECT_EQ(d.Get(kTTL), 0);  // planned null wins over the prior 60
  d.Set(kZone, "set.");
  EXPECT_EQ(d.Get(kZone), "set.");
  EXPECT_TRUE(d.IsSet("zone"));
  // IsSet asks whether a value was given to Set. ttl appears in both the prior and the planned
  // object and still does not count.
  EXPECT_FALSE(d.IsSet("ttl"));

  // With no planned object at all, as opposed to one holding nulls, reads fall through to the
  // prior state.
  ResourceData read(&attrs_, prior, Value::Null());
  EXPECT_EQ(read.Get(kZone), "old.");
  EXPECT_EQ(read.Get(kTTL), 60);
}

TEST_F(ResourceDataTest, IdComesFromStateElsePlanned) {
  Value with_id = Value::Object({{"id", Value::String("x")}});
  EXPECT_EQ(ResourceData(&attrs_, with_id, Value::Null()).Id(), "x");
  EXPECT_EQ(ResourceData(&attrs_, Value::Null(), with_id).Id(), "x");
  // On a create the planned id is unknown, which reads as an empty string until SetId supplies
  // one.
  Value create = Value::Object({{"id", Value::Unknown()}, {"zone", Value::String("z.")}});
  ResourceData d(&attrs_, Value::Null(), create);
  EXPECT_EQ(d.Id(), "");
  d.SetId("www:::A");
  EXPECT_EQ(d.Id(), "www:::A");
}

TEST_F(ResourceDataTest, NullAndUnknownReadAsZeroValues) {
  Value planned = Value::Object({{"zone", Value::Null()},
                                 {"ttl", Value::Unknown()},
                                 {"set_ptr", Value::Null()},
                                 {"records", Value::Unknown()},
                                 {"masters", strSet({"10.0.0.1"})}});
  ResourceData d(&attrs_, Value::Null(), planned);
  EXPECT_EQ(d.Get(kZone), "");
  EXPECT_EQ(d.Get(kTTL), 0);
  EXPECT_FALSE(d.Get(kSetPtr));
  EXPECT_TRUE(d.Get(kRecords).empty());
  EXPECT_EQ(d.Get(kMasters), StringSet{"10.0.0.1"});
  // Reading by name gives a Value, so the zero has to be picked by the declared type: the unknown
  // ttl becomes the number 0 and the unknown records an empty set.
  EXPECT_EQ(d.Get("ttl"), Value::Int(0));
  EXPECT_EQ(d.Get("records"), Value::Set({}));
  d.Set(kSetPtr, true);
  EXPECT_TRUE(d.Get(kSetPtr));

  // Without a prior or a planned object, declared attributes still read as their zero values.
  ResourceData empty(&attrs_, Value::Null(), Value::Null());
  EXPECT_EQ(empty.Get("zone"), Value::String(""));
  EXPECT_TRUE(empty.Get(kMasters).empty());
}

TEST_F(ResourceDataTest, SetFoldsListsByTheAttributesHashAndListsInSetOrder) {
  ResourceData d(&attrs_, Value::Null(), Value::Null());
  // Five texts become three elements: the second "abc" is a repeat, and "buckeroo" has the same
  // CRC-32 as "plumless", which came first and is kept.
  d.Set(kRecords, {"abc", "b", "abc", "plumless", "buckeroo"});
  Value stored = d.Raw("records");
  EXPECT_EQ(stored.kind(), Value::Kind::kSet);
  EXPECT_EQ(stored, strSet({"abc", "b", "plumless"}));
  // The CRC-32 codes are 1306201125 for "plumless", 1908338681 for "b" and 891568578 for "abc".
  // The expected order is that of the codes as decimal texts; ordered as numbers, "abc" would come
  // first.
  EXPECT_EQ(d.Get(kRecords), (StringSet{"plumless", "b", "abc"}));

  d.Set(kMasters, {"l", "a"});
  EXPECT_EQ(d.Get(kMasters), (StringSet{"a", "l"}));
  // Planned sets list in set order too, whatever order they arrived in.
  ResourceData p(&attrs_, Value::Null(), Value::Object({{"records", strSet({"abc", "b"})}}));
  EXPECT_EQ(p.Get(kRecords), (StringSet{"b", "abc"}));
}

TEST_F(ResourceDataTest, SetTakesNullAndTheLastValue) {
  ResourceData d(&attrs_, Value::Object({{"zone", Value::String("old.")}}), Value::Null());
  d.Set(kTTL, 300);
  d.Set(kTTL, 60);
  EXPECT_EQ(d.Get(kTTL), 60);
  // Setting null is different from not setting: the attribute counts as set, and the null hides
  // the prior "old." instead of letting it through. Get turns it into an empty string, while Raw
  // shows the null itself.
  d.Set("zone", Value::Null());
  EXPECT_TRUE(d.IsSet("zone"));
  EXPECT_EQ(d.Get(kZone), "");
  EXPECT_TRUE(d.Raw("zone").is_null());
}

// A callback that sets what its resource does not declare, or a value of another type, has a
// bug no input can cause: the process stops there instead of dropping the value.
TEST_F(ResourceDataTest, SettingWhatIsNotDeclaredIsAProgrammingError) {
  struct Case {
    const char* name;
    const char* key;
    Value value;
    const char* message;
  };
  // The messages are regular expressions matched against what the dying process prints to stderr,
  // hence the escaped parenthesis. The id is refused like an undeclared name, because it is
  // written through SetId. Values are not converted: the text "300" is no number and the text
  // "true" no bool.
  const Case kCases[] = {
      {"undeclared", "nope", Value::String("x"), "\"nope\"\\): no such attribute is declared"},
      {"the id", "id", Value::String("x"), "\"id\"\\): no such attribute is declared"},
      {"text for a number", "ttl", Value::String("300"), "a number is required"},
      {"number for a text", "zone", Value::Int(1), "a string is required"},
      {"text for a bool", "set_ptr", Value::String("true"), "a bool is required"},
      {"text for a set", "records", Value::String("a"), "a set of strings is required"},
      {"numbers in a set", "records", Value::List({Value::Int(1)}), "a set of strings is required"},
  };
  // In this style the child process runs the test binary again up to the death statement instead
  // of continuing straight from a fork, so the setup before that statement has to be repeatable.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ResourceData d(&attrs_, Value::Null(), Value::Null());
    EXPECT_DEATH(d.Set(c.key, c.value), c.message);
  }
}

TEST_F(ResourceDataTest, HasChange) {
  struct Case {
    const char* name;
    const char* key;
    Value prior;
    Value planned;
    bool change;
  };
  // Both sides are compared after null has become the zero value, so null and "" are no change. An
  // unknown plan is no change here, whereas Diff reports an unknown as one. Sets are compared by
  // element code, so swapping "plumless" for "buckeroo" goes unnoticed.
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
  // Without a planned object there is nothing to compare with, so a prior "a." is not reported as
  // changing to empty.
  ResourceData refresh(&attrs_, Value::Object({{"zone", Value::String("a.")}}), Value::Null());
  EXPECT_FALSE(refresh.HasChange(kZone));
}

// Sets of nested objects: elements read with typed gets (zero values for null, in set order),
// built from NewElement, stored folded.
TEST(NestedObjectTest, ReadAndBuildElements) {
  const Resource r = zoneContentResource();
  const Value www = recordSet(r, {{"name", Value::String("www.")},
                                  {"type", Value::String("A")},
                                  {"ttl", Value::Int(60)},
                                  {"records", strSet({"192.0.2.2", "192.0.2.1"})}});
  const Value mail =
      recordSet(r, {{"name", Value::String("mail.")}, {"type", Value::String("MX")}});
  ResourceData d(&r.attributes, Value::Null(),
                 Value::Object({{"record_set", Value::Set({www, mail})}}));
  const NestedObjects sets = d.Get(kContentSets);
  ASSERT_EQ(sets.size(), 2u);
  // The order of the elements depends on their codes, so they are told apart by name rather than
  // by an assumed position.
  const NestedObject& first = sets[0].Get(kSetName) == "www." ? sets[0] : sets[1];
  const NestedObject& second = &first == &sets[0] ? sets[1] : sets[0];
  EXPECT_EQ(first.Get(kSetType), "A");
  EXPECT_EQ(first.Get(kSetTTL), 60);
  EXPECT_EQ(first.Get(kSetRecords), (StringSet{"192.0.2.2", "192.0.2.1"}));  // set order
  EXPECT_EQ(second.Get(kSetName), "mail.");
  EXPECT_EQ(second.Get(kSetTTL), 0);  // null reads as zero; defaults are the plan's
  EXPECT_FALSE(second.Get(kSetDisabled));
  EXPECT_TRUE(second.Get(kSetRecords).empty());
  // Reading gave zero values for the nulls, but the element still holds the nulls themselves.
  EXPECT_EQ(second.value(), mail);

  NestedObject built = d.NewElement(kContentSets);
  // A new element starts with every declared attribute present and null, not with the default ttl
  // filled in.
  EXPECT_EQ(built.value(), recordSet(r, {}));
  built.Set(kSetName, "www.");
  built.Set(kSetType, "A");
  built.Set(kSetTTL, 60);
  // The repeated address is folded away, so the element equals www although its addresses were
  // given in another order.
  built.Set(kSetRecords, {"192.0.2.1", "192.0.2.2", "192.0.2.1"});
  EXPECT_EQ(built.value(), www);
  NestedObject other = d.NewElement(kContentSets);
  other.Set(kSetName, "mail.");
  other.Set(kSetType, "MX");
  // built is passed twice but stored once: nested objects are folded like strings.
  d.Set(kContentSets, {built, other, built});
  EXPECT_EQ(d.Raw("record_set"), Value::Set({www, mail}));
  ResourceData changed(&r.attributes, Value::Object({{"record_set", Value::Set({www})}}),
                       Value::Object({{"record_set", Value::Set({www, mail})}}));
  EXPECT_TRUE(changed.HasChange(kContentSets));
  // Differs from the prior set in order, in being a list, and in a ttl of 0 where mail has null,
  // and none of that is a change. The null is compared as 0 here, not as the default of 3600.
  ResourceData same(
      &r.attributes, Value::Object({{"record_set", Value::Set({mail, www})}}),
      Value::Object({{"record_set", Value::List({www, mail.With("ttl", Value::Int(0))})}}));
  EXPECT_FALSE(same.HasChange(kContentSets));
}

TEST(NestedObjectTest, MisusesStopTheProcess) {
  const Resource r = zoneContentResource();
  // Both keys compile, because a key carries only a name and a C++ type; whether they fit the
  // declarations can only be found out at run time.
  constexpr Key<std::string> kUndeclared{"weight"};
  constexpr Key<NestedObjects> kNotASet{"zone"};
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ResourceData d(&r.attributes, Value::Null(), Value::Null());
  EXPECT_DEATH(d.NewElement(kNotASet), "\"zone\"\\): no set of objects is declared");
  NestedObject e = d.NewElement(kContentSets);
  // Messages about an element's attribute name the enclosing set too, as in record_set.weight.
  EXPECT_DEATH(e.Set(kUndeclared, "x"), "\"record_set.weight\"\\): no such attribute is declared");
  EXPECT_DEATH((void)e.Get(kUndeclared), "record_set.weight");
  EXPECT_DEATH(d.Set("record_set", Value::Set({Value::String("www.")})),
               "a set of objects is required");
  // Elements passed in as plain values, not made by NewElement, get the same checks on names and
  // types.
  EXPECT_DEATH(d.Set("record_set", Value::Set({Value::Object({{"weight", Value::Int(1)}})})),
               "\"record_set.weight\"\\): no such attribute is declared");
  EXPECT_DEATH(d.Set("record_set", Value::Set({recordSet(r, {{"ttl", Value::String("60")}})})),
               "\"record_set.ttl\"\\): a number is required");
}

}  // namespace
}  // namespace schema
