// -target: what a target brings along (the zone its record set lives in), and the record sets
// a targeted zone would take with it on the server.
#include "engine/targets.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace plugin_host {
namespace {

using schema::Value;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

Value Zone(const std::string& name) { return Value::Object({{"name", Value::String(name)}}); }
// The record's name is built on the zone as spelled by the caller, so a variant in dot or letter
// case affects both fields.
Value RecordIn(const std::string& zone) {
  return Value::Object({{"zone", Value::String(zone)}, {"name", Value::String("x." + zone)}});
}

StoredObject Stored(const std::string& type, Value value) {
  StoredObject o;
  o.type = type;
  o.value = std::move(value);
  return o;
}

const std::vector<ResourceConfig> kResources = {
    {"powerdns_zone.z", "powerdns_zone", Zone("example.com.")},
    {"powerdns_zone.other", "powerdns_zone", Zone("example.net.")},
    {"powerdns_record.www", "powerdns_record", RecordIn("example.com")},
    {"powerdns_record.mail", "powerdns_record", RecordIn("example.com.")},
};

TEST(TargetClosureTest, ATargetBringsTheZoneItLivesIn) {
  StateObjects state;
  // This record is in the state but not in the configuration, and its zone is spelled in other
  // letter case. Targeting it must still work and must bring the configured zone example.net.
  // along.
  state.emplace("powerdns_record.gone", Stored("powerdns_record", RecordIn("EXAMPLE.net.")));
  struct Case {
    std::vector<std::string> targets;
    std::vector<std::string> covered;
  };
  // The relation runs one way: a record brings its zone, but a zone does not bring its records.
  // Two records of one zone bring it once.
  const Case kCases[] = {
      {{"powerdns_record.www"}, {"powerdns_record.www", "powerdns_zone.z"}},
      {{"powerdns_zone.z"}, {"powerdns_zone.z"}},
      {{"powerdns_record.gone"}, {"powerdns_record.gone", "powerdns_zone.other"}},
      {{"powerdns_record.www", "powerdns_record.mail"},
       {"powerdns_record.mail", "powerdns_record.www", "powerdns_zone.z"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.targets[0]);
    auto covered = TargetClosure(c.targets, kResources, state);
    ASSERT_TRUE(covered) << covered.error().message();
    // The closure is compared in its own sorted order, so each expected list is written sorted:
    // mail comes before www although www is targeted first.
    EXPECT_EQ(std::vector<std::string>(covered->begin(), covered->end()), c.covered);
  }
  auto unknown = TargetClosure({"powerdns_record.nope"}, kResources, state);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(),
            "-target powerdns_record.nope: no such object in the configuration or in the state");
}

TEST(UncoveredDependentsTest, AZoneTargetedAloneMustNotTakeItsRecordSets) {
  StateObjects state;
  state.emplace("powerdns_zone.z", Stored("powerdns_zone", Zone("example.com.")));
  state.emplace("powerdns_record.www", Stored("powerdns_record", RecordIn("example.com.")));
  state.emplace("powerdns_record.mail", Stored("powerdns_record", RecordIn("Example.com")));
  // Of the three stored records only mail should be reported. www is covered by a target and this
  // one lives in another zone, while mail belongs to the zone despite its spelling "Example.com".
  state.emplace("powerdns_record.net", Stored("powerdns_record", RecordIn("example.net.")));
  Change zone;
  zone.address = "powerdns_zone.z";
  zone.type = "powerdns_zone";
  zone.prior = Zone("example.com.");
  const std::set<std::string, std::less<>> covered = {"powerdns_zone.z", "powerdns_record.www"};
  // A replacement also deletes the zone on the way, so it endangers the uncovered record just as a
  // destroy does.
  for (Action action : {Action::kDestroy, Action::kReplace}) {
    zone.action = action;
    std::vector<std::string> messages = UncoveredDependents({zone}, state, covered);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_THAT(messages[0], HasSubstr("which removes powerdns_record.mail from the server"));
    EXPECT_THAT(messages[0], HasSubstr("give -target powerdns_record.mail too"));
  }
  // The same uncovered record causes no message here, because an update leaves the zone and its
  // record sets in place.
  zone.action = Action::kUpdate;
  EXPECT_THAT(UncoveredDependents({zone}, state, covered), ElementsAre());
}

}  // namespace
}  // namespace plugin_host
