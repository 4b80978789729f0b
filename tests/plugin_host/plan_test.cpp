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
  EXPECT_THAT(plan, HasSubstr("Plan: 0 to add, 0 to change, 1 to replace, 0 to destroy."));
}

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

TEST(RenderPlanTest, ASensitiveSetShowsNoElement) {
  Value before = Record("r.", Strings({"a"})).With("secrets", Strings({"old-secret"}));
  Value after = Record("r.", Strings({"a"})).With("secrets", Strings({"new-secret"}));
  std::string plan =
      RenderPlan(RecordSchema(), {Changed(Action::kUpdate, "powerdns_record.r", before, after)});
  EXPECT_THAT(plan, HasSubstr("~ secrets = (sensitive) -> (sensitive)"));
  EXPECT_THAT(plan, Not(HasSubstr("secret\"")));
}

TEST(RenderPlanTest, UnchangedObjectsAreCountedInOneLine) {
  std::vector<Change> changes;
  for (int i = 0; i < 12; ++i) {
    std::string name = absl::StrFormat("r%d.example.com.", i);
    changes.push_back(Changed(Action::kNoChange, absl::StrFormat("powerdns_record.r%d", i),
                              Record(name, Strings({"a"})), Record(name, Strings({"a"}))));
  }
  std::string plan = RenderPlan(RecordSchema(), changes);
  EXPECT_EQ(plan,
            "12 objects unchanged.\n"
            "No changes: the server matches the configuration.\n"
            "Plan: 0 to add, 0 to change, 0 to replace, 0 to destroy.\n");

  changes.push_back(Changed(Action::kCreate, "powerdns_record.new", Value::Null(),
                            Record("new.example.com.", Strings({"192.0.2.9"}))));
  plan = RenderPlan(RecordSchema(), changes);
  EXPECT_THAT(plan, HasSubstr("# powerdns_record.new will be created\n"));
  EXPECT_THAT(plan, HasSubstr("\n12 objects unchanged.\nPlan: 1 to add,"));
  EXPECT_THAT(plan, Not(HasSubstr("powerdns_record.r1")));
  EXPECT_THAT(plan, Not(HasSubstr("No changes")));

  changes.resize(1);
  EXPECT_THAT(RenderPlan(RecordSchema(), changes), HasSubstr("1 object unchanged.\n"));
}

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
    EXPECT_THAT(plan, HasSubstr("records = [" + c.shown + "]\n"));
  }
}

TEST(RenderDriftTest, ChangedAndGoneObjects) {
  const std::vector<Drift> drift = {
      {"powerdns_record.www", "powerdns_record", Record("www.example.com.", Strings({"a", "b"})),
       Record("www.example.com.", Strings({"a", "c"}))},
      {"powerdns_record.old", "powerdns_record", Record("old.example.com.", Strings({"d"})),
       Value::Null()},
  };
  std::string text = RenderDrift(RecordSchema(), drift);
  EXPECT_THAT(text, HasSubstr("# powerdns_record.www has changed on the server\n"));
  EXPECT_THAT(text, HasSubstr("  ~ records = [\n      - \"b\"\n      + \"c\"\n"));
  EXPECT_THAT(text, HasSubstr("# powerdns_record.old is gone from the server\n"
                              "  - id      = \"old.example.com.:::A\"\n"));
  EXPECT_THAT(text, HasSubstr("Refresh: 1 object changed on the server, 1 gone from it.\n"));
  EXPECT_EQ(RenderDrift(RecordSchema(), {}),
            "No changes: the state matches the server.\n"
            "Refresh: 0 objects changed on the server, 0 gone from it.\n");
}

}  // namespace
}  // namespace plugin_host
