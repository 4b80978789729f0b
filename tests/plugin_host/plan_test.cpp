// The plan as people read it: changed sets element by element, unchanged objects counted in
// one line, text shown as written.
#include "engine/plan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/host_plans.h"

namespace plugin_host {
namespace {

using schema::Value;
using support::Changed;
using support::Record;
using support::RecordSchema;
using support::Strings;
using ::testing::HasSubstr;
using ::testing::Not;

TEST(RenderPlanTest, ASetChangeShowsOnlyTheElementsThatGoAndCome) {
  Value before = Strings({"192.0.2.1", "192.0.2.2", "192.0.2.3"});
  Value after = Strings({"192.0.2.2", "192.0.2.4", "192.0.2.1"});
  std::string plan = RenderPlan(
      RecordSchema(),
      {Changed(Action::kReplace, "powerdns_record.www", Record("www.example.com.", before),
               Record("www.example.com.", after), {"records"})});
  EXPECT_THAT(plan, HasSubstr("  ~ records = [   # forces replacement\n"
                              "      - \"192.0.2.3\"\n"
                              "      + \"192.0.2.4\"\n"
                              "        (2 unchanged elements)\n"
                              "    ]\n"));
  // The elements that stay are counted, never listed.
  EXPECT_THAT(plan, Not(HasSubstr("192.0.2.1")));
  EXPECT_THAT(plan, Not(HasSubstr("192.0.2.2")));
  // A replacement has a total of its own and isn't also counted as one object added and one
  // destroyed.
  EXPECT_THAT(plan, HasSubstr("Plan: 0 to add, 0 to change, 1 to replace, 0 to destroy."));
}

// Covers the edges of the element comparison. The line counting unchanged elements appears only
// when there are some, and in the singular for one. A set that becomes unknown has no elements to
// compare, so its old value is shown whole, followed by the note that the new one comes after
// apply.
TEST(RenderPlanTest, SetDifferences) {
  struct Case {
    const char* name;
    Value before, after;
    std::string shown;
  };
  const Case kCases[] = {
      {"one added to an empty set", Strings({}), Strings({"a"}),
       "  ~ records = [\n      + \"a\"\n    ]\n"},
      {"all removed", Strings({"a", "b"}), Strings({}),
       "  ~ records = [\n      - \"a\"\n      - \"b\"\n    ]\n"},
      {"one kept", Strings({"a", "c"}), Strings({"b", "c"}),
       "  ~ records = [\n      - \"a\"\n      + \"b\"\n        (1 unchanged element)\n    ]\n"},
      {"now unknown", Strings({"a"}), Value::Unknown(),
       "  ~ records = [\"a\"] -> (known after apply)\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string plan =
        RenderPlan(RecordSchema(), {Changed(Action::kUpdate, "powerdns_record.r",
                                            Record("r.", c.before), Record("r.", c.after))});
    EXPECT_THAT(plan, HasSubstr(c.shown));
  }
}

// Even the number of elements that changed would say something about a secret, so the attribute is
// shown as one masked line on both sides instead of element by element.
TEST(RenderPlanTest, ASensitiveSetShowsNoElement) {
  Value before = Record("r.", Strings({"a"})).With("secrets", Strings({"old-secret"}));
  Value after = Record("r.", Strings({"a"})).With("secrets", Strings({"new-secret"}));
  std::string plan =
      RenderPlan(RecordSchema(), {Changed(Action::kUpdate, "powerdns_record.r", before, after)});
  EXPECT_THAT(plan, HasSubstr("~ secrets = (sensitive) -> (sensitive)"));
  // The search text ends with a quote so that it matches the end of either value as it would be
  // printed, but not the attribute's own name, secrets, which the plan does show.
  EXPECT_THAT(plan, Not(HasSubstr("secret\"")));
}

// Runs the same list through three stages: nothing but unchanged objects, one creation among them,
// then a single unchanged object for the singular form.
TEST(RenderPlanTest, UnchangedObjectsAreCountedInOneLine) {
  std::vector<Change> changes;
  for (int i = 0; i < 12; ++i) {
    std::string name = absl::StrFormat("r%d.example.com.", i);
    changes.push_back(Changed(Action::kNoChange, absl::StrFormat("powerdns_record.r%d", i),
                              Record(name, Strings({"a"})), Record(name, Strings({"a"}))));
  }
  std::string plan = RenderPlan(RecordSchema(), changes);
  // The whole output is compared, so an extra line for an unchanged object would fail here.
  EXPECT_EQ(plan,
            "12 objects unchanged.\n"
            "No changes: the server matches the configuration.\n"
            "Plan: 0 to add, 0 to change, 0 to replace, 0 to destroy.\n");

  changes.push_back(Changed(Action::kCreate, "powerdns_record.new", Value::Null(),
                            Record("new.example.com.", Strings({"192.0.2.9"}))));
  plan = RenderPlan(RecordSchema(), changes);
  EXPECT_THAT(plan, HasSubstr("# powerdns_record.new will be created\n"));
  // The leading line break shows that the count starts a line, and the Plan line must follow it
  // directly, with no other message between.
  EXPECT_THAT(plan, HasSubstr("\n12 objects unchanged.\nPlan: 1 to add,"));
  // The prefix matches r1 as well as r10 and r11, so none of these unchanged objects may be named.
  EXPECT_THAT(plan, Not(HasSubstr("powerdns_record.r1")));
  EXPECT_THAT(plan, Not(HasSubstr("No changes")));

  // Leaves only the first unchanged object; the creation at the end of the list goes too.
  changes.resize(1);
  EXPECT_THAT(RenderPlan(RecordSchema(), changes), HasSubstr("1 object unchanged.\n"));
}

// Text must stay readable and still be harmless to a terminal. Characters that an HTML-minded JSON
// writer would escape, such as < and &, stay as they are, and so does ü. Quotes and backslashes
// are escaped, and control characters are written out: the escape byte before [2J, which would
// clear the screen if printed raw, becomes \x1b.
TEST(RenderPlanTest, TextIsShownAsWritten) {
  struct Case {
    std::string text, shown;
  };
  const Case kCases[] = {
      {"v=DMARC1; p=reject; rua=mailto:<a&b>@example.com",
       R"("v=DMARC1; p=reject; rua=mailto:<a&b>@example.com")"},
      {"\"quoted\" \\ back", R"("\"quoted\" \\ back")"},
      {"zürich.example.", R"("zürich.example.")"},
      {"line\nbreak\x1b[2J", R"("line\nbreak\x1b[2J")"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    std::string plan =
        RenderPlan(RecordSchema(), {Changed(Action::kCreate, "powerdns_record.t", Value::Null(),
                                            Record("t.example.com.", Strings({c.text})))});
    // For an object being created the set is written on one line, and matching the brackets and
    // the line break ensures that nothing stands around the text.
    EXPECT_THAT(plan, HasSubstr("records = [" + c.shown + "]\n"));
  }
}

// A drift holds the value from the state first and the one from the server second, and a null
// second value means that the object is gone. The two are counted apart in the last line.
TEST(RenderDriftTest, ChangedAndGoneObjects) {
  const std::vector<Drift> drift = {
      {"powerdns_record.www", "powerdns_record", Record("www.example.com.", Strings({"a", "b"})),
       Record("www.example.com.", Strings({"a", "c"}))},
      {"powerdns_record.old", "powerdns_record", Record("old.example.com.", Strings({"d"})),
       Value::Null()},
  };
  std::string text = RenderDrift(RecordSchema(), drift);
  EXPECT_THAT(text, HasSubstr("# powerdns_record.www has changed on the server\n"));
  // The direction is from state to server: b, which only the state has, is marked as removed, and
  // c, which only the server has, as added.
  EXPECT_THAT(text, HasSubstr("  ~ records = [\n      - \"b\"\n      + \"c\"\n"));
  // An object that is gone is listed with its former attributes. Here id is padded to the seven
  // letters of records, so the equals signs line up.
  EXPECT_THAT(text, HasSubstr("# powerdns_record.old is gone from the server\n"
                              "  - id      = \"old.example.com.:::A\"\n"));
  EXPECT_THAT(text, HasSubstr("Refresh: 1 object changed on the server, 1 gone from it.\n"));
  // Without drift the closing totals are still printed, with zeros and the plural.
  EXPECT_EQ(RenderDrift(RecordSchema(), {}),
            "No changes: the state matches the server.\n"
            "Refresh: 0 objects changed on the server, 0 gone from it.\n");
}

// A set of nested objects in the plan: an element whose identity (its required texts; a
// required number such as the TTL may change) stays shows the members that change; null and zero
// values count as one, as the plugin counts them.
TEST(RenderPlanTest, SetsOfObjectsElementByElement) {
  // Required and optional are set as opposites. The required flag matters beyond validation here,
  // because it helps decide which members identify an element.
  auto member = [](const char* name, schema::Type type, bool required) {
    AttributeInfo m;
    m.name = name;
    m.type = std::move(type);
    m.required = required;
    m.optional = !required;
    return m;
  };
  AttributeInfo sets;
  sets.name = "record_set";
  sets.elements = {member("comment", schema::Type::String(), false),
                   member("name", schema::Type::String(), true),
                   member("records", schema::Type::Set(schema::Type::String()), false),
                   member("ttl", schema::Type::Number(), true),
                   member("type", schema::Type::String(), true)};
  // The element's type is derived from the same list as its member descriptions, so names and
  // types can't disagree between the two.
  schema::Type::Attributes element_type;
  for (const auto& m : sets.elements) element_type.emplace_back(m.name, m.type);
  sets.type = schema::Type::Set(schema::Type::Object(element_type));
  AttributeInfo zone = member("zone", schema::Type::String(), true);
  BlockInfo block;
  block.attributes = {sets, zone};
  HostSchema schema;
  schema.resources.emplace("powerdns_zone_records", block);

  // The members are given in the order of their names, the same as in the element type above. The
  // comment is null unless a caller passes one.
  auto set = [](const char* name, const char* type, int64_t ttl, std::vector<std::string> records,
                Value comment = Value::Null()) {
    return Value::Object({{"comment", std::move(comment)},
                          {"name", Value::String(name)},
                          {"records", Strings(std::move(records))},
                          {"ttl", Value::Int(ttl)},
                          {"type", Value::String(type)}});
  };
  // Has an empty comment where the planned element will have a null one; mail and old have a null
  // comment from the start.
  const Value www = set("www.example.com.", "A", 300, {"192.0.2.1"}, Value::String(""));
  const Value mail = set("mail.example.com.", "A", 300, {"192.0.2.9"});
  const Value old = set("old.example.com.", "TXT", 60, {"\"x\""});
  const Value prior = Value::Object(
      {{"record_set", Value::Set({www, mail, old})}, {"zone", Value::String("example.com.")}});
  // Each element meets a different fate: www stays, since only its empty comment became null; mail
  // keeps its name and type but changes its TTL and records; new has no counterpart before, and
  // old has none after. With returns a changed copy, so www and mail still hold their prior
  // values.
  const Value planned = Value::Object(
      {{"record_set",
        Value::Set({www.With("comment", Value::Null()),  // "" against null: no change
                    mail.With("ttl", Value::Int(60)).With("records", Strings({"192.0.2.8"})),
                    set("new.example.com.", "AAAA", 300, {"2001:db8::1"})})},
       {"zone", Value::String("example.com.")}});
  Change c;
  c.address = "powerdns_zone_records.example";
  c.type = "powerdns_zone_records";
  c.action = Action::kUpdate;
  c.prior = prior;
  c.planned = planned;
  // The changed element is headed by its identity, name and type; ttl is required too, but as a
  // number it is left out and shown as a change, 300 -> 60. Inside an element a set is shown whole
  // on both sides rather than element by element. Null members, such as the comment of new and
  // old, are omitted, and www appears only in the count.
  EXPECT_THAT(
      RenderPlan(schema, {c}),
      HasSubstr("  ~ record_set = [\n"
                "      ~ {name = \"mail.example.com.\", type = \"A\"}\n"
                "          ~ records = [\"192.0.2.9\"] -> [\"192.0.2.8\"]\n"
                "          ~ ttl = 300 -> 60\n"
                "      + {name = \"new.example.com.\", records = [\"2001:db8::1\"], "
                "ttl = 300, type = \"AAAA\"}\n"
                "      - {name = \"old.example.com.\", records = [\"\\\"x\\\"\"], ttl = 60, "
                "type = \"TXT\"}\n"
                "        (1 unchanged element)\n"
                "    ]\n"));

  // Reuses the prior value as the planned one of a creation, where there is nothing to pair
  // elements with, so the set is written whole on one line.
  Change created = c;
  created.action = Action::kCreate;
  created.prior = Value::Null();
  created.planned = prior;
  // Here the empty comment of www is printed while the null one of mail is not: the two count as
  // equal when compared, but only null is left out when a value is written.
  EXPECT_THAT(
      RenderPlan(schema, {created}),
      HasSubstr("  + record_set = [{comment = \"\", name = \"www.example.com.\", records = "
                "[\"192.0.2.1\"], ttl = 300, type = \"A\"}, {name = \"mail.example.com.\""));
}

}  // namespace
}  // namespace plugin_host
