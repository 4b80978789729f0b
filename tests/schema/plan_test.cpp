// The change rules and planning of the framework, on declarations of its own: every value type,
// a fixed default, a suppressor, both set hashes, force-new and in-place attributes.
#include "schema/plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/schema/fixtures.h"

namespace schema {
namespace {

// Gives each rule an attribute of its own: name and tags force a replacement, label has a
// suppressor that ignores letter case, note has a default, and texts picks its set hash
// explicitly.
Resource thing() {
  Resource r;
  // The order matters: a test below replaces the suppressor through attributes[1], so label has to
  // stay second.
  r.attributes = {
      {.name = "name", .required = true, .force_new = true},
      {.name = "label",
       .diff_suppress = [](std::string_view, std::string_view o, std::string_view n,
                           const ResourceData&) { return base::EqualFold(o, n); }},
      {.name = "note", .fixed_default = Value::String("none")},
      {.name = "size", .type = ValueType::kInt},
      {.name = "flag", .type = ValueType::kBool},
      {.name = "tags", .type = ValueType::kStringSet, .force_new = true},
      {.name = "texts", .type = ValueType::kStringSet, .set_hash = SetHash::kString},
  };
  return r;
}

// Takes its argument by value and sorts that copy. The order of requires_replace is not part of
// what the tests demand, so the expected lists are written in alphabetical order.
std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

class PlanTest : public ::testing::Test {
 protected:
  // Members are initialized in the order they are declared, and each of these needs the one before
  // it: the type comes from the resource, and the prior object is built from the type.
  const Resource thing_ = thing();
  const Type type_ = thing_.ObjectType();
  // Every attribute has a value here, so a row that alters one with With, which returns a changed
  // copy, differs from the prior state in that place alone.
  const Value prior_ = object(type_, {{"id", str("t-1")},
                                      {"name", str("a")},
                                      {"label", str("Blue")},
                                      {"note", str("none")},
                                      {"size", Value::Int(3)},
                                      {"flag", Value::Bool(true)},
                                      {"tags", strSet({"x", "y"})},
                                      {"texts", strSet({"p"})}});
};

TEST_F(PlanTest, DiffFollowsTheChangeRules) {
  struct Case {
    const char* name;
    Value proposed;
    std::vector<AttributeChange> want;
  };
  // The third field of an expected change repeats the declaration's force_new: true for name and
  // tags, false for label, size, flag and texts. The planned value is not always the proposed one:
  // a null set becomes an empty set, a set with one unknown element becomes unknown as a whole,
  // and the list q, q becomes the set {"q"}. Of two elements with equal codes the first is kept,
  // so "plumless" stays and "buckeroo" goes.
  const Case kCases[] = {
      {"same", prior_, {}},
      {"suppressed by the declaration", prior_.With("label", str("BLUE")), {}},
      {"null stands for the fixed default", prior_.With("note", Value::Null()), {}},
      {"numbers compare as texts", prior_.With("size", Value::Num(Number(3.0))), {}},
      {"sets compare by code, not order", prior_.With("tags", strSet({"y", "x"})), {}},
      {"text", prior_.With("name", str("b")), {{"name", str("b"), true}}},
      {"null text", prior_.With("label", Value::Null()), {{"label", Value::Null(), false}}},
      {"a bool to null", prior_.With("flag", Value::Null()), {{"flag", Value::Null(), false}}},
      {"unknown always changes",
       prior_.With("size", Value::Unknown()),
       {{"size", Value::Unknown(), false}}},
      {"a set with an unknown element is unknown whole",
       prior_.With("tags", Value::Set({str("x"), Value::Unknown()})),
       {{"tags", Value::Unknown(), true}}},
      {"a null set plans an empty one",
       prior_.With("tags", Value::Null()),
       {{"tags", Value::Set({}), true}}},
      {"a list proposed is folded into the set",
       prior_.With("texts", Value::List({str("q"), str("q")})),
       {{"texts", strSet({"q"}), false}}},
      {"equal codes count as one",  // "plumless" and "buckeroo" share a CRC-32
       prior_.With("texts", strSet({"plumless", "buckeroo"})),
       {{"texts", strSet({"plumless"}), false}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::vector<AttributeChange> got = Diff(thing_, prior_, c.proposed);
    // An assertion rather than an expectation, because the loop below indexes both vectors by the
    // size of one. A mismatch ends the whole test, so later rows do not run.
    ASSERT_EQ(got.size(), c.want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].name, c.want[i].name);
      EXPECT_EQ(got[i].planned, c.want[i].planned);
      EXPECT_EQ(got[i].force_new, c.want[i].force_new);
    }
  }
}

TEST_F(PlanTest, PlanChange) {
  struct Case {
    const char* name;
    Value prior;
    Value proposed;
    bool changed;
    Value want_planned;  // ignored when !changed
    Strings want_replace;
  };
  // Leaves note null to show that a create fills in its default, and gives tags a value so that a
  // second force-new attribute besides name is reported.
  const Value created = object(type_, {{"name", str("a")}, {"tags", strSet({"x"})}});
  // Replacing and creating treat the id differently. With name changed from "a" to "b", id is
  // listed among the attributes that require replacement, yet its planned value stays "t-1"; on a
  // create there is no earlier id, so it is planned as unknown. Also on a create, texts stays null
  // rather than becoming an empty set, because it was null on both sides.
  const Case kCases[] = {
      {"no change", prior_, prior_.With("label", str("blue")), false, {}, {}},
      {"in place",
       prior_,
       prior_.With("size", Value::Int(4)),
       true,
       prior_.With("size", Value::Int(4)),
       {}},
      {"force-new attributes and the id",
       prior_,
       prior_.With("name", str("b")),
       true,
       prior_.With("name", str("b")),
       {"id", "name"}},
      // false for null is a change by the rules, but the plan keeps the prior state: the two
      // are equivalent, so nothing is replaced either.
      {"equivalent to the prior",
       prior_.With("flag", Value::Null()),
       prior_.With("flag", Value::Bool(false)),
       true,
       prior_.With("flag", Value::Null()),
       {}},
      {"create",
       Value::Null(),
       created,
       true,
       created.With("id", Value::Unknown()).With("note", str("none")),
       {"id", "name", "tags"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const Plan plan = PlanChange(thing_, c.prior, c.proposed);
    EXPECT_EQ(plan.changed, c.changed);
    // The flag has been checked by now, so a wrong one is still reported; the other fields are
    // only compared for rows that expect a change.
    if (!c.changed) continue;
    EXPECT_EQ(plan.planned, c.want_planned);
    EXPECT_EQ(sorted(plan.requires_replace), c.want_replace);
  }
}

TEST_F(PlanTest, TheSuppressorSeesTextsAndTheObject) {
  Resource r = thing();
  std::string seen;
  // Records its arguments together with the id and name read from the object it receives.
  // Returning true suppresses whatever change label has, even one its declared suppressor would
  // let through, such as Blue to Red.
  r.attributes[1].diff_suppress = [&](std::string_view key, std::string_view o, std::string_view n,
                                      const ResourceData& d) {
    seen = std::string(key) + ":" + std::string(o) + "->" + std::string(n) + "@" + d.Id() + "," +
           d.Get(Key<std::string>{"name"});
    return true;
  };
  const std::vector<AttributeChange> changes =
      Diff(r, prior_, prior_.With("label", str("Red")).With("name", str("b")));
  EXPECT_EQ(seen, "label:Blue->Red@t-1,b");  // the object as proposed
  // Two attributes were changed, but label is suppressed, which leaves name alone. The assertion
  // also guards the index on the next line.
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].name, "name");
}

// A set of nested objects changes when its elements do, each element compared whole with nulls
// as zero values and fixed defaults in place of nulls; the plan is the proposed set.
TEST(NestedPlanTest, SetsOfObjects) {
  const Resource r = zoneContentResource();
  const Type type = r.ObjectType();
  // Spells out the values www_as_written leaves null: the default ttl of 3600, false for disabled
  // and an empty comment.
  const Value www = recordSet(r, {{"name", str("www.")},
                                  {"type", str("A")},
                                  {"ttl", Value::Int(3600)},
                                  {"records", strSet({"192.0.2.1"})},
                                  {"disabled", Value::Bool(false)},
                                  {"comment", str("")}});
  // Its ttl of 300 differs from the default of 3600, so a default applied over a given value would
  // show up as a change.
  const Value mail = recordSet(r, {{"name", str("mail.")},
                                   {"type", str("A")},
                                   {"ttl", Value::Int(300)},
                                   {"records", strSet({"192.0.2.9"})}});
  const Value prior = object(
      type, {{"id", str("z.")}, {"zone", str("z.")}, {"record_set", Value::Set({www, mail})}});
  // The same record set with ttl, disabled and comment left out. It must compare equal to www: ttl
  // through the fixed default, the other two because null counts as a zero value.
  const Value www_as_written =
      recordSet(r, {{"name", str("www.")}, {"type", str("A")}, {"records", strSet({"192.0.2.1"})}});
  struct Case {
    const char* name;
    Value proposed_sets;
    bool changed;
    Value want_sets;  // ignored when !changed
  };
  // When one element changes, the whole proposed set is planned, including the element that did
  // not change. In that set www_as_written gets its ttl of 3600 filled in, but disabled and
  // comment stay null: defaults are written into the plan, zero values only count in the
  // comparison. One unknown ttl makes the whole set unknown.
  const Case kCases[] = {
      {"nulls, zero values and the default ttl", Value::Set({www_as_written, mail}), false, {}},
      {"element order", Value::List({mail, www}), false, {}},
      {"one element changes", Value::Set({www_as_written, mail.With("ttl", Value::Int(60))}), true,
       Value::Set(
           {www_as_written.With("ttl", Value::Int(3600)), mail.With("ttl", Value::Int(60))})},
      {"an element goes", Value::Set({mail}), true, Value::Set({mail})},
      {"all go", Value::Null(), true, Value::Set({})},
      {"an unknown inside", Value::Set({www, mail.With("ttl", Value::Unknown())}), true,
       Value::Unknown()},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Plan plan = PlanChange(r, prior, prior.With("record_set", c.proposed_sets));
    EXPECT_EQ(plan.changed, c.changed);
    if (!c.changed) continue;
    EXPECT_EQ(plan.planned.Get("record_set"), c.want_sets);
    // record_set is declared without force_new and zone, which has it, keeps its value, so none of
    // these changes may ask for a replacement.
    EXPECT_EQ(plan.requires_replace, Strings{});
  }
}

}  // namespace
}  // namespace schema
