// A CNAME object and another object at its name are refused together, and only those.
#include "engine/cname_conflicts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/record_config.h"

namespace plugin_host {
namespace {

using schema::Value;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using support::RecordConfig;

// Each case pairs a fixed CNAME at c.example.com. in zone example.com. with one other record,
// given as address, zone, name and type.
TEST(CnameConflictsTest, ACnameBesideOtherDataAtOneName) {
  struct Case {
    const char* name;
    ResourceConfig other;
    bool refused;
  };
  // Letter case and a zone's missing final dot do not keep two records apart, but a name without
  // its final dot does. The same name in another zone is no conflict, and a type that is not known
  // yet is let through.
  const Case kCases[] = {
      {"A at the name", RecordConfig("powerdns_record.b", "example.com.", "c.example.com.", "A"),
       true},
      {"in other letter case, the zone without its final dot",
       RecordConfig("powerdns_record.b", "EXAMPLE.com", "C.example.com.", "mx"), true},
      {"A at another name",
       RecordConfig("powerdns_record.b", "example.com.", "d.example.com.", "A"), false},
      {"the name without its final dot",
       RecordConfig("powerdns_record.b", "example.com.", "c.example.com", "A"), false},
      {"A at the name of another zone",
       RecordConfig("powerdns_record.b", "example.org.", "c.example.com.", "A"), false},
      {"the type not known",
       RecordConfig("powerdns_record.b", "example.com.", "c.example.com.", nullptr), false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto messages = CnameConflicts(
        {RecordConfig("powerdns_record.a", "example.com.", "c.example.com.", "CNAME"), c.other});
    if (!c.refused) {
      EXPECT_THAT(messages, IsEmpty());
      continue;
    }
    // One message covers the pair; it is not repeated for the second record.
    ASSERT_EQ(messages.size(), 1u);
    // The text is compared up to the type of the other record, which differs between the cases.
    EXPECT_THAT(messages[0], ::testing::StartsWith("powerdns_record.a and powerdns_record.b put a "
                                                   "CNAME and "));
  }
}

// Three records share x.a., but TXT with MX is no conflict, so two messages are expected and not
// three. The CNAME at y.a. stands alone, and the zone object named x.a. is no record and does not
// count.
TEST(CnameConflictsTest, EachPairNamedOnceInFileOrder) {
  const std::vector<ResourceConfig> resources = {
      RecordConfig("powerdns_record.txt", "a.", "x.a.", "TXT"),
      RecordConfig("powerdns_record.cname", "a.", "x.a.", "CNAME"),
      RecordConfig("powerdns_record.mx", "a.", "x.a.", "MX"),
      RecordConfig("powerdns_record.lone", "a.", "y.a.", "CNAME"),
      {"powerdns_zone.x", "powerdns_zone", Value::Object({{"name", Value::String("x.a.")}})},
  };
  // Within a message the addresses follow the file, so the TXT comes before the CNAME here, while
  // the types are named with CNAME first.
  EXPECT_THAT(
      CnameConflicts(resources),
      ElementsAre(
          "powerdns_record.txt and powerdns_record.cname put a CNAME and TXT at the same name "
          "\"x.a.\" of zone \"a.\", which PowerDNS refuses (\"Conflicts with pre-existing "
          "RRset\"): a name with a CNAME holds no other data; move the TXT to another name, or "
          "write the CNAME target's records in place of powerdns_record.cname",
          ::testing::StartsWith("powerdns_record.cname and powerdns_record.mx put a CNAME and MX "
                                "at the same name \"x.a.\"")));
}

}  // namespace
}  // namespace plugin_host
