#include "powerdns/zone_rules.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "absl/strings/match.h"
#include "absl/strings/str_replace.h"
#include "pdns_api/client.h"
#include "pdns_api/documents.h"
#include "pdns_api/request.h"
#include "pdns_api/zones.h"
#include "support/dns_query.h"
#include "support/pdns_server.h"
#include "support/unique_zone.h"

namespace powerdns {
namespace {

// What the server did with the same sets, written in one PATCH into a zone of its own that
// holds only its SOA and NS sets: accepted (then asked over DNS for each set that the rules
// pass over or flag as unserved), or refused with a message holding `refusal`.
enum class Dns { kNotAsked, kAnswers, kRefers };

struct Case {
  const char* name;
  // "@" stands for the zone's name: "www.@" is www in the zone.
  std::vector<ZoneRecordSet> sets;
  const char* refusal;  // nullptr: the server accepts the PATCH
  Dns dns;              // for the flagged set, else the last one
  size_t flagged;       // the set of the one finding
  const char* finding;  // part of its message; nullptr: no finding
};

constexpr char kDS[] =
    "12345 13 2 aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";

// Each refused or flagged input, then its valid neighbour.
const Case kCases[] = {
    {"CNAME beside A",
     {{"c.@", "CNAME", {"t.@"}}, {"c.@", "A", {"192.0.2.1"}}},
     "Conflicts with pre-existing RRset",
     Dns::kNotAsked,
     0,
     "also holds A"},
    {"CNAME and A at two names",
     {{"c.@", "CNAME", {"t.@"}}, {"d.@", "A", {"192.0.2.1"}}},
     nullptr,
     Dns::kAnswers,
     0,
     nullptr},
    {"CNAME beside A, names in other letter case",
     {{"C.@", "cname", {"t.@"}}, {"c.@", "A", {"192.0.2.1"}}},
     "Conflicts with pre-existing RRset",
     Dns::kNotAsked,
     0,
     "also holds A"},
    {"CNAME at the apex",
     {{"@", "CNAME", {"t.example.net."}}},
     "Conflicts with pre-existing RRset",
     Dns::kNotAsked,
     0,
     "at the zone's apex"},
    {"CNAME below the apex",
     {{"www.@", "CNAME", {"t.example.net."}}},
     nullptr,
     Dns::kAnswers,
     0,
     nullptr},
    {"A below a delegation",
     {{"sub.@", "NS", {"ns.example.net."}}, {"www.sub.@", "A", {"192.0.2.1"}}},
     nullptr,
     Dns::kRefers,
     1,
     "below the delegation"},
    {"A at a name that ends in the delegation's text but not its labels",
     {{"sub.@", "NS", {"ns.example.net."}}, {"www.asub.@", "A", {"192.0.2.1"}}},
     nullptr,
     Dns::kAnswers,
     1,
     nullptr},
    {"an address below it that no NS set names",
     {{"sub.@", "NS", {"ns.example.net."}}, {"ns.sub.@", "A", {"192.0.2.2"}}},
     nullptr,
     Dns::kRefers,
     1,
     "(glue)"},
    {"glue: the address of the delegation's server",
     {{"sub.@", "NS", {"NS.sub.@"}}, {"ns.sub.@", "AAAA", {"2001:db8::2"}}},
     nullptr,
     Dns::kNotAsked,
     1,
     nullptr},
    {"A at the delegation",
     {{"sub.@", "NS", {"ns.example.net."}}, {"sub.@", "A", {"192.0.2.3"}}},
     nullptr,
     Dns::kRefers,
     1,
     "at the delegation"},
    // Asked for it directly, PowerDNS refers to the deeper one; resolvers follow the upper
    // referral and never ask.
    {"a delegation below a delegation",
     {{"sub.@", "NS", {"ns.example.net."}}, {"deep.sub.@", "NS", {"ns.example.net."}}},
     nullptr,
     Dns::kNotAsked,
     1,
     "below the delegation \"sub."},
    {"DS at the delegation",
     {{"sub.@", "NS", {"ns.example.net."}}, {"sub.@", "DS", {kDS}}},
     nullptr,
     Dns::kAnswers,
     1,
     nullptr},
    {"DS without a delegation",
     {{"nods.@", "DS", {kDS}}},
     nullptr,
     Dns::kAnswers,
     0,
     "no NS set at"},
    {"DS at the apex",
     {{"@", "DS", {kDS}}},
     "not allowed at apex",
     Dns::kNotAsked,
     0,
     "at the zone's apex"},
    {"a name outside the zone",
     {{"www.example.net.", "A", {"192.0.2.1"}}},
     "Name is out of zone",
     Dns::kNotAsked,
     0,
     "is outside the zone"},
    {"a name that ends in the zone's text but not its labels",
     {{"x@", "A", {"192.0.2.1"}}},
     "Name is out of zone",
     Dns::kNotAsked,
     0,
     "is outside the zone"},
    {"the zone's name in capitals",
     {{"WWW.@", "A", {"192.0.2.1"}}},
     nullptr,
     Dns::kAnswers,
     0,
     nullptr},
};

std::vector<ZoneRecordSet> InZone(const std::vector<ZoneRecordSet>& sets, const std::string& zone) {
  std::vector<ZoneRecordSet> out = sets;
  for (ZoneRecordSet& set : out) {
    set.name = absl::StrReplaceAll(set.name, {{"@", zone}});
    for (std::string& r : set.records) r = absl::StrReplaceAll(r, {{"@", zone}});
  }
  return out;
}

TEST(ZoneRulesTest, EachFindingNamesTheSetAndWhatToWrite) {
  const std::vector<ZoneRecordSet> sets = {{"c.example.com.", "CNAME", {"t.example.com."}},
                                           {"c.example.com.", "MX", {"10 mx.example.com."}},
                                           {"c.example.com.", "TXT", {"\"x\""}}};
  const auto found = CheckZoneRules("example.com.", sets);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].set, 0u);
  EXPECT_EQ(found[0].attribute, "type");
  EXPECT_EQ(found[0].message,
            "record set \"c.example.com.\" CNAME: a name with a CNAME holds no other data, and "
            "\"c.example.com.\" also holds MX, TXT, which PowerDNS refuses (\"Conflicts with "
            "pre-existing RRset\"); move the other sets to another name, or write the target's "
            "records at this name in place of the CNAME");
}

TEST(ZoneRulesTest, NamesWithAnEmptyLabelAreLeftToTheirOwnCheck) {
  EXPECT_TRUE(CheckZoneRules("example..com.", {{"www.example.com.", "CNAME", {"t."}}}).empty());
  EXPECT_TRUE(CheckZoneRules("example.com.", {{"a..example.com.", "DS", {kDS}}}).empty());
}

class ZoneRulesServerTest : public ::testing::TestWithParam<support::ServerOptions> {
 protected:
  void SetUp() override {
    auto pdns = support::PdnsServer::Shared(GetParam());
    ASSERT_TRUE(pdns) << pdns.error().message();
    pdns_ = *pdns;
    auto client = pdns_api::NewClient(pdns_->url(), pdns_->api_key(), {});
    ASSERT_TRUE(client) << client.error().message();
    client_ = std::move(*client);
  }

  const support::PdnsServer* pdns_ = nullptr;
  std::shared_ptr<const pdns_api::Client> client_;
};

INSTANTIATE_TEST_SUITE_P(Servers, ZoneRulesServerTest,
                         ::testing::ValuesIn(support::Servers({support::Backend::kSqlite3,
                                                               support::Backend::kPostgresql},
                                                              support::kOldestAndNewest)),
                         support::ServerParamName());

// Every input the rules refuse is refused by the server or kept unserved by it, and every
// neighbour they pass is accepted and answered.
TEST_P(ZoneRulesServerTest, RulesAgreeWithTheServer) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string zone = support::UniqueZone("rules");
    const std::vector<ZoneRecordSet> sets = InZone(c.sets, zone);

    const auto found = CheckZoneRules(zone, sets);
    if (c.finding == nullptr) {
      EXPECT_TRUE(found.empty()) << found.front().message;
    } else {
      ASSERT_EQ(found.size(), 1u);
      EXPECT_EQ(found[0].set, c.flagged);
      EXPECT_NE(found[0].message.find(c.finding), std::string::npos) << found[0].message;
    }

    pdns_api::ZoneInfo info;
    info.Name = zone;
    info.Kind = "Native";
    info.Nameservers = {"ns1.example.net."};
    ASSERT_TRUE(pdns_api::CreateZone(*client_, info).ok());
    pdns_api::ZonePatchRequest patch;
    for (const ZoneRecordSet& set : sets) {
      pdns_api::ResourceRecordSet rrset;
      rrset.Name = set.name;
      rrset.Type = set.type;
      rrset.ChangeType = "REPLACE";
      rrset.TTL = 60;
      for (const std::string& content : set.records) {
        rrset.Records.push_back({.Name = set.name, .Type = set.type, .Content = content});
      }
      patch.RecordSets.push_back(std::move(rrset));
    }
    auto answer = pdns_api::Requests(*client_).Do("PATCH", pdns_api::ZoneEndpoint(*client_, zone),
                                                  pdns_api::Encode(patch));
    ASSERT_TRUE(answer) << answer.error().message();
    if (c.refusal != nullptr) {
      EXPECT_EQ(answer->status, 422);
      EXPECT_NE(answer->body.find(c.refusal), std::string::npos) << answer->body;
    } else {
      EXPECT_EQ(answer->status, 204) << answer->body;
    }
    if (c.dns != Dns::kNotAsked) {
      const ZoneRecordSet& asked = sets[c.flagged];
      auto dns = support::DnsQuery(pdns_->dns_port(), asked.name, asked.type);
      ASSERT_TRUE(dns) << dns.error().message();
      EXPECT_EQ(dns->status, "NOERROR");
      bool answered = false;
      for (const std::string& r : dns->OfType(asked.type)) {
        answered |= absl::StartsWithIgnoreCase(r, asked.name + " ");
      }
      EXPECT_EQ(answered, c.dns == Dns::kAnswers)
          << "answered: " << testing::PrintToString(dns->records);
    }
    (void)pdns_api::DeleteZone(*client_, zone);
  }
}

// As two objects write them, one PATCH each: whichever comes second is refused, so an apply of
// both would stop halfway (what plugin-host's check across objects prevents).
TEST_P(ZoneRulesServerTest, CnameAndOtherDataInTwoWritesRefuseTheSecond) {
  for (const bool cname_first : {true, false}) {
    SCOPED_TRACE(cname_first ? "CNAME first" : "A first");
    const std::string zone = support::UniqueZone("rules");
    pdns_api::ZoneInfo info;
    info.Name = zone;
    info.Kind = "Native";
    info.Nameservers = {"ns1.example.net."};
    ASSERT_TRUE(pdns_api::CreateZone(*client_, info).ok());
    const std::string cname = R"({"rrsets":[{"name":"c.)" + zone +
                              R"(","type":"CNAME","ttl":60,"changetype":"REPLACE","records":)"
                              R"([{"content":"t.example.net.","disabled":false}]}]})";
    const std::string a = R"({"rrsets":[{"name":"c.)" + zone +
                          R"(","type":"A","ttl":60,"changetype":"REPLACE","records":)"
                          R"([{"content":"192.0.2.1","disabled":false}]}]})";
    const pdns_api::Requests requests(*client_);
    auto first =
        requests.Do("PATCH", pdns_api::ZoneEndpoint(*client_, zone), cname_first ? cname : a);
    auto second =
        requests.Do("PATCH", pdns_api::ZoneEndpoint(*client_, zone), cname_first ? a : cname);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->status, 204) << first->body;
    EXPECT_EQ(second->status, 422);
    EXPECT_NE(second->body.find("Conflicts with pre-existing RRset"), std::string::npos)
        << second->body;
    (void)pdns_api::DeleteZone(*client_, zone);
  }
}

}  // namespace
}  // namespace powerdns
