// Objects that would manage one record set are found, and only those.
#include "engine/shared_record_sets.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/record_config.h"

namespace plugin_host {
namespace {

using schema::Value;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using support::RecordConfig;

// Each case sets one variant, always addressed powerdns_record.b, beside the same fixed
// powerdns_record.a. A case differs from that record in spelling or in one field, so a wrong
// answer points at the field whose comparison changed.
TEST(SharedRecordSetsTest, SameZoneNameAndTypeAsDnsComparesThem) {
  struct Case {
    const char* name;
    ResourceConfig other;
    bool shared;
  };
  const Case kCases[] = {
      {"identical", RecordConfig("powerdns_record.b", "example.com.", "www.example.com.", "A"),
       true},
      {"letter case of zone and name",
       RecordConfig("powerdns_record.b", "Example.COM.", "WWW.example.com.", "A"), true},
      {"letter case of the type",
       RecordConfig("powerdns_record.b", "example.com.", "www.example.com.", "a"), true},
      {"name without final dot",
       RecordConfig("powerdns_record.b", "example.com.", "www.example.com", "A"), false},
      {"zone without final dot",
       RecordConfig("powerdns_record.b", "example.com", "www.example.com.", "A"), true},
      {"zone without final dot, in other letter case",
       RecordConfig("powerdns_record.b", "EXAMPLE.com", "www.example.com.", "A"), true},
      {"other type", RecordConfig("powerdns_record.b", "example.com.", "www.example.com.", "AAAA"),
       false},
      {"other name", RecordConfig("powerdns_record.b", "example.com.", "ww.example.com.", "A"),
       false},
      {"other zone", RecordConfig("powerdns_record.b", "example.org.", "www.example.com.", "A"),
       false},
      {"name not set", RecordConfig("powerdns_record.b", "example.com.", nullptr, "A"), false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto messages = SharedRecordSets(
        {RecordConfig("powerdns_record.a", "example.com.", "www.example.com.", "A"), c.other});
    // A case that is not shared ends here, because the checks below index messages[0].
    if (!c.shared) {
      EXPECT_THAT(messages, IsEmpty());
      continue;
    }
    // A fatal check, since reading messages[0] of an empty vector would be undefined behaviour.
    ASSERT_EQ(messages.size(), 1u);
    // The text quotes the zone, name and type as the first object spells them. For the variant
    // "EXAMPLE.com" the message still says "example.com.". Only the start is compared, so wording
    // after the closing bracket may change without breaking this test.
    EXPECT_THAT(messages[0],
                ::testing::StartsWith("powerdns_record.a and powerdns_record.b manage the same "
                                      "record set (zone \"example.com.\", name "
                                      "\"www.example.com.\", type \"A\")"));
  }
}

TEST(SharedRecordSetsTest, EveryOwnerIsNamedOnceAndOnlyRecordSetsCount) {
  // The owners of x.a. and y.a. are interleaved and spelled in different letter case, so grouping
  // cannot rest on neighbours or on equal text. The two powerdns_zone objects have equal names,
  // yet they must give no message.
  std::vector<ResourceConfig> resources = {
      RecordConfig("powerdns_record.x1", "a.", "x.a.", "TXT"),
      RecordConfig("powerdns_record.y1", "a.", "y.a.", "MX"),
      RecordConfig("powerdns_record.x2", "a.", "X.a.", "txt"),
      RecordConfig("powerdns_record.y2", "A.", "y.a.", "MX"),
      RecordConfig("powerdns_record.x3", "a.", "x.A.", "TXT"),
      RecordConfig("powerdns_record.lone", "a.", "z.a.", "MX"),
      // Only ASCII letters fold, as in DNS: the Kelvin sign is no k.
      RecordConfig("powerdns_record.k1", "a.", "k.a.", "A"),
      RecordConfig("powerdns_record.k2", "a.", "\u212A.a.", "A"),
      {"powerdns_zone.a1", "powerdns_zone", Value::Object({{"name", Value::String("a.")}})},
      {"powerdns_zone.a2", "powerdns_zone", Value::Object({{"name", Value::String("a.")}})},
  };
  auto messages = SharedRecordSets(resources);
  // Ten resources give two messages: three owners of x.a. TXT and two of y.a. MX. The set z.a. has
  // one owner, and k.a. and the Kelvin sign's name stay two different sets.
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_THAT(messages[0],
              ::testing::StartsWith("powerdns_record.x1, powerdns_record.x2 and powerdns_record.x3 "
                                    "manage the same record set (zone \"a.\", name \"x.a.\", type "
                                    "\"TXT\")"));
  // The space after y2 closes the list of owners, so a longer address that merely begins with y2
  // would not match.
  EXPECT_THAT(messages[1], ::testing::StartsWith("powerdns_record.y1 and powerdns_record.y2 "));
}

// A powerdns_zone_records owns each set its record_set declares: a powerdns_record of one of
// them is refused, naming both; a set of another zone or name is not.
TEST(SharedRecordSetsTest, ASetOfAWholeZoneObjectToo) {
  // An element carries only name and type. Its zone comes from the object around it, so the
  // comparison has to join the two levels.
  auto set = [](const char* name, const char* type) {
    return Value::Object({{"name", Value::String(name)}, {"type", Value::String(type)}});
  };
  const ResourceConfig whole{
      "powerdns_zone_records.all", "powerdns_zone_records",
      Value::Object({{"zone", Value::String("example.com.")},
                     {"record_set", Value::Set({set("www.example.com.", "A"),
                                                set("mail.example.com.", "MX")})}})};
  // Each record tries one relation to the whole-zone object: www is a declared set in other
  // spelling, other has a declared name but lies in example.org., and ftp lies in the zone without
  // being declared.
  auto messages = SharedRecordSets(
      {whole, RecordConfig("powerdns_record.www", "Example.com", "WWW.example.com.", "a"),
       RecordConfig("powerdns_record.other", "example.org.", "www.example.com.", "A"),
       RecordConfig("powerdns_record.ftp", "example.com.", "ftp.example.com.", "A")});
  // ElementsAre fixes both count and order, so powerdns_record.other must give no message. The two
  // messages differ in kind: a declared set has two owners, while an undeclared one intrudes on a
  // zone that is held whole.
  EXPECT_THAT(
      messages,
      ElementsAre(
          ::testing::StartsWith("powerdns_zone_records.all and powerdns_record.www manage the same "
                                "record set (zone \"example.com.\", name \"www.example.com.\", "
                                "type \"A\")"),
          ::testing::StartsWith("powerdns_record.ftp manages a record set (zone \"example.com.\", "
                                "name \"ftp.example.com.\", type \"A\") of the zone that "
                                "powerdns_zone_records.all holds whole")));

  // A set an ignore rule leaves alone may be another object's.
  const ResourceConfig ignoring{
      whole.address, whole.type,
      whole.value.With("ignore", Value::Set({Value::Object({{"name", Value::String("ftp.*")},
                                                            {"type", Value::Null()}})}))};
  // The same ftp record that drew a message above draws none once a rule with the name pattern
  // "ftp.*" and a null type is added. The name matches that pattern, and the null type does not
  // keep the type A record from being left alone.
  EXPECT_THAT(SharedRecordSets({ignoring, RecordConfig("powerdns_record.ftp", "example.com.",
                                                       "ftp.example.com.", "A")}),
              IsEmpty());
}

}  // namespace
}  // namespace plugin_host
