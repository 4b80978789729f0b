// The change rules and planning, checked on the provider's own declarations.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "powerdns/provider.h"
#include "schema/plan.h"
#include "tests/schema/fixtures.h"

namespace schema {
namespace {

class PlanTest : public ::testing::Test {
 protected:
  // The real declarations: the rules are checked against the flags the resources carry.
  schema::Provider provider_ = powerdns::Provider();
  Resource& zone_ = provider_.resources.at("powerdns_zone");
  Resource& record_ = provider_.resources.at("powerdns_record");
  Type zone_type_ = zone_.ObjectType();
  Type record_type_ = record_.ObjectType();

  Value zoneState() {
    return object(zone_type_, {{"id", str("example.com.")},
                               {"name", str("example.com.")},
                               {"kind", str("Master")},
                               {"account", str("admin")},
                               {"nameservers", strSet({"ns1.example.com.", "ns2.example.com."})},
                               {"soa_edit_api", str("DEFAULT")}});
  }
  Value recordState() {
    return object(record_type_, {{"id", str("www.example.com.:::A")},
                                 {"zone", str("example.com.")},
                                 {"name", str("www.example.com.")},
                                 {"type", str("A")},
                                 {"ttl", Value::Int(300)},
                                 {"records", strSet({"1.1.1.1", "2.2.2.2"})}});
  }
};

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

TEST_F(PlanTest, ZoneCreate) {
  const Value proposed =
      object(zone_type_,
             {{"name", str("example.com.")}, {"kind", str("Native")}, {"soa_edit_api", str("")}});
  Plan plan = PlanChange(zone_, Value::Null(), proposed);
  ASSERT_TRUE(plan.changed);
  EXPECT_EQ(plan.planned.Get("account"), str("admin"));
  EXPECT_TRUE(plan.planned.Get("id").is_unknown());
  EXPECT_EQ(plan.planned.Get("soa_edit_api"), str(""));  // normalised from null
  EXPECT_TRUE(plan.planned.Get("nameservers").is_null());
  EXPECT_EQ(sorted(plan.requires_replace), (Strings{"id", "name"}));

  Plan with_sets = PlanChange(zone_, Value::Null(),
                              proposed.With("nameservers", strSet({"ns1."}))
                                  .With("masters", strSet({"10.0.0.1"}))
                                  .With("kind", str("Slave")));
  EXPECT_EQ(sorted(with_sets.requires_replace), (Strings{"id", "masters", "name", "nameservers"}));
  EXPECT_EQ(with_sets.planned.Get("nameservers"), strSet({"ns1."}));
}

TEST_F(PlanTest, UpdateRules) {
  const Value zone = zoneState();
  const Value record = recordState();
  struct Case {
    const char* name;
    const Resource* resource;
    Value prior;
    Value proposed;
    bool changed;
    Value want_planned;  // ignored when !changed
    Strings want_replace;
  };
  const Case kCases[] = {
      {"same", &zone_, zone, zone, false, {}, {}},
      {"kind differs in case only", &zone_, zone, zone.With("kind", str("master")), false, {}, {}},
      {"account null counts as admin",
       &zone_,
       zone,
       zone.With("account", Value::Null()),
       false,
       {},
       {}},
      {"sets compare by code, not order",
       &zone_,
       zone,
       zone.With("nameservers", strSet({"ns2.example.com.", "ns1.example.com."})),
       false,
       {},
       {}},
      {"null and empty text are the same",
       &zone_,
       zone.With("soa_edit_api", str("")),
       zone.With("soa_edit_api", Value::Null()),
       false,
       {},
       {}},
      {"null and empty set are the same",
       &zone_,
       zone.With("masters", Value::Set({})),
       zone.With("masters", Value::Null()),
       false,
       {},
       {}},
      {"kind change updates",
       &zone_,
       zone,
       zone.With("kind", str("Slave")),
       true,
       zone.With("kind", str("Slave")),
       {}},
      {"dropping soa_edit_api keeps the server's setting",  // computed
       &zone_,
       zone,
       zone.With("soa_edit_api", Value::Null()),
       false,
       {},
       {}},
      {"dropping nameservers plans an empty set and a replacement",
       &zone_,
       zone,
       zone.With("nameservers", Value::Null()),
       true,
       zone.With("nameservers", Value::Set({})),
       {"id", "nameservers"}},
      {"unknown proposal",
       &zone_,
       zone,
       zone.With("name", Value::Unknown()),
       true,
       zone.With("name", Value::Unknown()),
       {"id", "name"}},
      {"account back to its default",
       &zone_,
       zone.With("account", str("ops")),
       zone.With("account", Value::Null()),
       true,
       zone,
       {}},
      {"set_ptr null against false is equivalent",
       &record_,
       record,
       record.With("set_ptr", Value::Bool(false)),
       true,
       record,
       {}},
      {"set_ptr true changes in place",
       &record_,
       record,
       record.With("set_ptr", Value::Bool(true)),
       true,
       record.With("set_ptr", Value::Bool(true)),
       {}},
      {"ttl as float compares as text",
       &record_,
       record,
       record.With("ttl", Value::Num(Number(300.0))),
       false,
       {},
       {}},
      {"records change in place",
       &record_,
       record,
       record.With("records", strSet({"1.1.1.1", "3.3.3.3"})),
       true,
       record.With("records", strSet({"1.1.1.1", "3.3.3.3"})),
       {}},
      {"records with one code fold to the first",  // a CRC-32 collision
       &record_,
       record,
       record.With("records", strSet({"plumless", "3.3.3.3", "buckeroo"})),
       true,
       record.With("records", strSet({"plumless", "3.3.3.3"})),
       {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Plan plan = PlanChange(*c.resource, c.prior, c.proposed);
    EXPECT_EQ(plan.changed, c.changed);
    if (!c.changed) continue;
    EXPECT_EQ(plan.planned, c.want_planned);
    EXPECT_EQ(sorted(plan.requires_replace), c.want_replace);
  }
}

TEST_F(PlanTest, DiffSuppressorSeesTextsAndData) {
  std::string seen;
  auto kind = std::find_if(zone_.attributes.begin(), zone_.attributes.end(),
                           [](const Attribute& a) { return a.name == "kind"; });
  ASSERT_NE(kind, zone_.attributes.end());
  kind->diff_suppress = [&](std::string_view key, std::string_view o, std::string_view n,
                            const ResourceData& d) {
    seen = std::string(key) + ":" + std::string(o) + "->" + std::string(n) + "@" + d.Id();
    return false;
  };
  auto changes = Diff(zone_, zoneState(), zoneState().With("kind", str("Native")));
  EXPECT_EQ(seen, "kind:Master->Native@example.com.");
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].name, "kind");
  EXPECT_FALSE(changes[0].force_new);
}

}  // namespace
}  // namespace schema
