/*
 * Checks the zone metadata resource, which manages the values of one metadata kind of one zone
 * under the ID zone + ":::" + kind. The first tests need no server: they run configurations
 * through the validator and split IDs. The others create a zone of their own, then follow one kind
 * from create to delete and compare the validator's list of refused kinds with what the real
 * server accepts. That comparison ties the two together: when a server release starts or stops
 * setting a kind, it fails and shows which table row to look at.
 */
#include "powerdns/resource_powerdns_zone_metadata.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "pdns_api/client.h"
#include "pdns_api/metadata.h"
#include "pdns_api/request.h"
#include "pdns_api/zones.h"
#include "powerdns/callback_fixtures.h"
#include "powerdns/validation.h"
#include "support/config_errors.h"
#include "support/pdns_server.h"
#include "support/unique_zone.h"

namespace powerdns {
namespace {

using pdns_api::Client;
using pdns_api::GetMetadata;
using pdns_api::NewClient;
using pdns_api::PutMetadata;
using pdns_api::ZoneInfo;
using schema::ResourceData;
using schema::Value;

// The values go in as a set, so their order and repeats carry no meaning. The ID is Unknown before
// a create; prior states and updates pass the real one.
Value MetadataObject(const std::string& zone, const std::string& kind,
                     const std::vector<std::string>& values, Value id = Value::Unknown()) {
  return Value::Object({{"id", std::move(id)},
                        {"zone", Value::String(zone)},
                        {"kind", Value::String(kind)},
                        {"values", strSet(values)}});
}

TEST(ZoneMetadataConfigTest, RefusedAtPlanWithWhatToWrite) {
  struct Case {
    const char* zone;
    const char* kind;
    std::vector<std::string> values;
    const char* attribute;  // nullptr: accepted
    const char* says;
  };
  // A refusal names the attribute at fault and, where there is one, the way to write it instead,
  // such as the zone attribute that takes over a kind. Among the values, an IPv6 address with a
  // port needs brackets, and 99999 is refused because a port ends at 65535.
  const Case kCases[] = {
      {"example.com.",
       "ALSO-NOTIFY",
       {"192.0.2.1", "[2001:db8::1]:5300", "2001:db8::2"},
       nullptr,
       ""},
      {"example.com.", "ALLOW-AXFR-FROM", {"192.0.2.0/24", "AUTO-NS"}, nullptr, ""},
      {"example.com.", "X-OWNER", {"team-a"}, nullptr, ""},
      {"example.com", "X-OWNER", {"a"}, "zone", "write \"example.com.\""},
      {"example.com.", "TSIG-ALLOW-AXFR", {"k."}, "kind", "master_tsig_key_ids"},
      {"example.com.", "AXFR-MASTER-TSIG", {"k."}, "kind", "slave_tsig_key_ids"},
      {"example.com.", "API-RECTIFY", {"1"}, "kind", "api_rectify"},
      {"example.com.", "SOA-EDIT-API", {"DEFAULT"}, "kind", "soa_edit_api"},
      {"example.com.", "PRESIGNED", {"1"}, "kind", "read-only"},
      {"example.com.", "ENABLE-LUA-RECORDS", {"1"}, "kind", "read-only"},
      {"example.com.", "also-notify", {"192.0.2.1"}, "kind", "write \"ALSO-NOTIFY\""},
      {"example.com.", "BOGUS", {"1"}, "kind", "beginning with X-"},
      {"example.com.", "X-", {"1"}, "kind", "beginning with X-"},
      {"example.com.", "X-EMPTY", {}, "values", "remove the resource"},
      {"example.com.", "ALSO-NOTIFY", {"ns1.example.com"}, "values", "no IP address"},
      {"example.com.", "ALSO-NOTIFY", {"192.0.2.1:99999"}, "values", "Invalid port"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.zone) + " " + c.kind);
    EXPECT_TRUE(support::RefusedAt(
        ValidateZoneMetadataConfig(MetadataObject(c.zone, c.kind, c.values)), c.attribute, c.says));
  }
}

TEST(ZoneMetadataIDTest, SplitAtTheLastSeparator) {
  // The text holds two separators. Splitting at the first would give the zone "a" and leave a kind
  // with a separator in it; splitting at the last keeps everything before it as the zone.
  auto parts = ParseMetadataID("a:::b.example.:::ALSO-NOTIFY");
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts->first, "a:::b.example.");
  EXPECT_EQ(parts->second, "ALSO-NOTIFY");
  // In turn: no separator, nothing before it, nothing after it. Both parts are required.
  for (const char* bad : {"example.com.", ":::ALSO-NOTIFY", "example.com.:::"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseMetadataID(bad));
  }
}

// Each test has a new zone, because the server attaches metadata to an existing zone and one
// test's values would show up in another's.
class ZoneMetadataServerTest : public ReleaseCallbackTest<ResourcePDNSZoneMetadata> {
 protected:
  void SetUp() override {
    ReleaseCallbackTest::SetUp();
    // A fatal failure in the base SetUp returns from that function only. Without this check the
    // code below would go on to use a client that may not be there.
    if (HasFatalFailure()) return;
    zone_ = support::UniqueZone("metadata");
    ZoneInfo zone;
    zone.Name = zone_;
    zone.Kind = "Master";
    zone.Nameservers = {"ns1.example.net."};
    auto created = pdns_api::CreateZone(*client_, zone);
    ASSERT_TRUE(created.ok()) << created.result.error().message();
  }
  void TearDown() override {
    // TearDown also runs after a failed SetUp, hence the null check. The result is dropped because
    // a test may have deleted the zone itself.
    if (client_) (void)pdns_api::DeleteZone(*client_, zone_);
  }

  std::string zone_;
};

TEST_P(ZoneMetadataServerTest, LifeOfAKind) {
  const Value planned =
      MetadataObject(zone_, "ALSO-NOTIFY", {"192.0.2.1:5300", "[2001:db8::1]:5300"});
  ResourceData created(&resource_.attributes, Value(), planned);
  ASSERT_TRUE(ResourcePDNSZoneMetadataCreate(created, *client_));
  const std::string id = zone_ + ":::ALSO-NOTIFY";
  EXPECT_EQ(created.Id(), id);
  auto values = GetMetadata(*client_, zone_, "ALSO-NOTIFY");
  ASSERT_TRUE(values);
  // Compared as sets, so the order in which the server lists the values does not matter.
  EXPECT_EQ(std::set<std::string>(values->begin(), values->end()),
            (std::set<std::string>{"192.0.2.1:5300", "[2001:db8::1]:5300"}));

  // The values are replaced, not added to.
  const Value stored = MetadataObject(zone_, "ALSO-NOTIFY", *values, Value::String(id));
  const Value changed = MetadataObject(zone_, "ALSO-NOTIFY", {"192.0.2.9"}, Value::String(id));
  {
    ResourceData d(&resource_.attributes, stored, changed);
    ASSERT_TRUE(ResourcePDNSZoneMetadataUpdate(d, *client_));
    auto now = GetMetadata(*client_, zone_, "ALSO-NOTIFY");
    ASSERT_TRUE(now);
    EXPECT_EQ(*now, std::vector<std::string>{"192.0.2.9"});
  }

  // Import by ID: zone and kind from it, values from the server.
  {
    // Neither a prior nor a planned object is given, so all that the import knows is the ID set on
    // the next line.
    ResourceData d(&resource_.attributes, Value(), Value());
    d.SetId(id);
    auto imported = resource_.importer(d, schema::Meta::Of(client_));
    ASSERT_TRUE(imported) << imported.error().message();
    ResourceData& object = imported->front();
    auto exists = ResourcePDNSZoneMetadataExists(object, *client_);
    ASSERT_TRUE(exists && *exists);
    ASSERT_TRUE(ResourcePDNSZoneMetadataRead(object, *client_));
    EXPECT_EQ(object.Get(powerdns::kMetadataZone), zone_);
    EXPECT_EQ(object.Get(powerdns::kMetadataKind), "ALSO-NOTIFY");
    EXPECT_EQ(strings(object.Get("values")), std::set<std::string>{"192.0.2.9"});
  }

  {
    ResourceData d(&resource_.attributes, changed, Value());
    ASSERT_TRUE(ResourcePDNSZoneMetadataDelete(d, *client_));
    auto exists = ResourcePDNSZoneMetadataExists(d, *client_);
    ASSERT_TRUE(exists);
    EXPECT_FALSE(*exists);
  }

  // With its zone gone, the kind is gone, and removing it again is no error.
  ASSERT_TRUE(pdns_api::DeleteZone(*client_, zone_));
  // The state still lists the kind although its zone is gone, as happens when a zone is removed
  // outside the configuration.
  ResourceData orphan(&resource_.attributes, changed, Value());
  auto exists = ResourcePDNSZoneMetadataExists(orphan, *client_);
  ASSERT_TRUE(exists) << exists.error().message();
  EXPECT_FALSE(*exists);
  // The delete has to accept that there is nothing left to remove; an error here would keep the
  // object in the state for good.
  EXPECT_TRUE(ResourcePDNSZoneMetadataDelete(orphan, *client_));
}

// The kinds refused at plan are those the server refuses to set, and those it sets that have an
// attribute of their own on powerdns_zone; the accepted ones it sets.
TEST_P(ZoneMetadataServerTest, TheKindsTheServerSets) {
  // What the real server does with a kind, apart from what the plan check says. The last value
  // depends on the release under test.
  enum Server { kRefuses, kSets, kSetsFrom5_1 };
  struct Case {
    const char* kind;
    bool refused_at_plan;
    Server server;
  };
  const Case kCases[] = {
      {"TSIG-ALLOW-AXFR", true, kSetsFrom5_1},
      {"AXFR-MASTER-TSIG", true, kRefuses},
      {"API-RECTIFY", true, kRefuses},
      {"SOA-EDIT-API", true, kRefuses},
      {"NSEC3PARAM", true, kRefuses},
      {"NSEC3NARROW", true, kRefuses},
      {"PRESIGNED", true, kRefuses},
      {"LUA-AXFR-SCRIPT", true, kRefuses},
      {"ENABLE-LUA-RECORDS", true, kRefuses},
      {"also-notify", true, kRefuses},
      {"BOGUS", true, kRefuses},
      {"ALSO-NOTIFY", false, kSets},
      {"ALLOW-AXFR-FROM", false, kSets},
      {"AXFR-SOURCE", false, kSets},
      {"SLAVE-RENOTIFY", false, kSets},
      {"X-ANYTHING", false, kSets},
  };
  const bool release5_1 = GetParam().version == support::Version::k5_1;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.kind);
    const bool refused =
        !ValidateZoneMetadataConfig(MetadataObject(zone_, c.kind, {"127.0.0.1"})).empty();
    EXPECT_EQ(refused, c.refused_at_plan);
    // This goes straight to the API, past the plan check, so the server's answer is also seen for
    // kinds that a configuration cannot hold.
    auto put = PutMetadata(*client_, zone_, c.kind, {"127.0.0.1"});
    // TSIG-ALLOW-AXFR is the one row that differs by release: expected to be set on 5.1 and
    // refused on the others, while the plan check refuses it on all of them.
    const bool sets = c.server == kSets || (c.server == kSetsFrom5_1 && release5_1);
    EXPECT_EQ(put.has_value(), sets);
    if (!put) {
      EXPECT_NE(put.error().message().find("Unsupported metadata kind"), std::string::npos);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, ZoneMetadataServerTest, kReleaseServers,
                         support::ServerParamName());

}  // namespace
}  // namespace powerdns
