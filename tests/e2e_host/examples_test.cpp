// The configurations in examples/ work as shipped: each is applied against the real PowerDNS
// server, leaves on it exactly what it says, plans no change afterwards and is destroyed. The
// TLS example talks to the server through a TLS front whose certificate a private CA signed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <simdjson.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "e2e_host/host_fixture.h"
#include "support/test_certs.h"
#include "support/tls_front.h"

namespace e2e_host {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

std::filesystem::path Example(const std::string& name) {
  return std::filesystem::path(PROJECT_SOURCE_DIR) / "examples" / name / "config.json";
}

// The strings of an array member; none when the member is missing.
std::set<std::string> Strings(simdjson::simdjson_result<simdjson::dom::element> e) {
  std::set<std::string> out;
  simdjson::dom::array array;
  if (e.get(array) != simdjson::SUCCESS) return out;
  for (auto v : array) {
    std::string_view s;
    if (v.get(s) == simdjson::SUCCESS) out.emplace(s);
  }
  return out;
}

class ExamplesTest : public HostFixture {
 protected:
  // Applies config.json of the test's directory, checks every object of it on the server,
  // plans again and destroys. `config` is the file's text.
  void ApplyCheckDestroy(const std::string& config) {
    WriteText(dir_ / "config.json", config);
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    ASSERT_EQ(parser.parse(config).get(root), simdjson::SUCCESS);
    simdjson::dom::object resources;
    ASSERT_EQ(root["resources"].get(resources), simdjson::SUCCESS);

    HostRun apply = Host(Unattended({"apply", "config.json"}));
    ASSERT_EQ(apply.status, 0) << apply.all();
    EXPECT_THAT(apply.out,
                HasSubstr(absl::StrFormat("Apply complete: %d added", resources.size())));

    std::vector<std::string> zones;
    for (auto [address, body] : resources) {
      SCOPED_TRACE(std::string(address));
      std::string_view name;
      ASSERT_EQ(body["name"].get(name), simdjson::SUCCESS);
      if (address.starts_with("powerdns_zone.")) {
        zones.emplace_back(name);
        HttpAnswer doc = ZoneDocument(std::string(name));
        ASSERT_EQ(doc.status, 200) << "the zone is not on the server";
        simdjson::dom::parser doc_parser;
        simdjson::dom::element zone;
        ASSERT_EQ(doc_parser.parse(doc.body).get(zone), simdjson::SUCCESS);
        std::string_view kind, configured_kind;
        ASSERT_EQ(body["kind"].get(configured_kind), simdjson::SUCCESS);
        ASSERT_EQ(zone["kind"].get(kind), simdjson::SUCCESS);
        EXPECT_EQ(kind, configured_kind);
        EXPECT_EQ(Strings(zone["masters"]), Strings(body["masters"]));
        if (auto nameservers = Strings(body["nameservers"]); !nameservers.empty()) {
          EXPECT_EQ((*ZoneOnServer(std::string(name)))[absl::StrFormat("%s NS", name)].records,
                    nameservers);
        }
        continue;
      }
      std::string_view zone, type;
      int64_t ttl = 0;
      ASSERT_EQ(body["zone"].get(zone), simdjson::SUCCESS);
      ASSERT_EQ(body["type"].get(type), simdjson::SUCCESS);
      ASSERT_EQ(body["ttl"].get(ttl), simdjson::SUCCESS);
      auto sets = ZoneOnServer(std::string(zone));
      ASSERT_TRUE(sets) << "the zone is not on the server";
      const ServerSet& set = (*sets)[absl::StrFormat("%s %s", name, type)];
      EXPECT_EQ(set.records, Strings(body["records"]));
      EXPECT_EQ(set.ttl, ttl);
    }

    HostRun again = Host({"plan", "config.json"});
    ASSERT_EQ(again.status, 0) << again.all();
    EXPECT_THAT(again.out, HasSubstr("Plan: 0 to add, 0 to change, 0 to replace, 0 to destroy."));

    HostRun destroy = Host(Unattended({"destroy", "--config", "config.json"}));
    ASSERT_EQ(destroy.status, 0) << destroy.all();
    EXPECT_THAT(destroy.out, HasSubstr(absl::StrFormat("%d destroyed", resources.size())));
    for (const auto& zone : zones) EXPECT_EQ(ZoneDocument(zone).status, 404) << zone;
  }
};

TEST_F(ExamplesTest, PrimaryAndSecondaryZones) {
  for (const char* name : {"primary-zone", "secondary-zone"}) {
    SCOPED_TRACE(name);
    ApplyCheckDestroy(ReadText(Example(name)));
    std::filesystem::remove(dir_ / "plugin-host.state.json");
  }
}

// The whole zone as one object: applied (a comment too), it plans no change; a set made outside
// it is planned away and removed, an ACME challenge left alone; destroy removes the zone.
TEST_F(ExamplesTest, WholeZone) {
  WriteText(dir_ / "config.json", ReadText(Example("whole-zone")));
  HostRun apply = Host(Unattended({"apply", "config.json"}));
  ASSERT_EQ(apply.status, 0) << apply.all();
  auto sets = ZoneOnServer("example.com.");
  ASSERT_TRUE(sets);
  std::set<std::string> names;
  for (const auto& [key, set] : *sets) names.insert(key);
  EXPECT_EQ(names, (std::set<std::string>{"example.com. MX", "example.com. NS", "example.com. SOA",
                                          "example.com. TXT", "mail.example.com. A",
                                          "ns1.example.com. A", "ns2.example.com. A",
                                          "www.example.com. A", "www.example.com. AAAA"}));
  EXPECT_THAT(ZoneDocument("example.com.").body, HasSubstr("SPF: only the MX hosts send mail"));
  HostRun plan = Host({"plan", "config.json"});
  EXPECT_THAT(plan.out, HasSubstr("Plan: 0 to add, 0 to change, 0 to replace, 0 to destroy."));

  // Written by other tooling, with a state of its own.
  WriteText(dir_ / "outside.json", R"({"resources": {
    "powerdns_record.old": {"zone": "example.com.", "name": "old.example.com.", "type": "A",
                            "ttl": 60, "records": ["192.0.2.99"]},
    "powerdns_record.acme": {"zone": "example.com.", "name": "_acme-challenge.example.com.",
                             "type": "TXT", "ttl": 60, "records": ["\"token\""]}}})");
  HostRun outside = Host(Unattended({"--state", "outside.state.json", "apply", "outside.json"}));
  ASSERT_EQ(outside.status, 0) << outside.all();
  plan = Host({"plan", "config.json"});
  EXPECT_THAT(plan.out, HasSubstr(R"(- {name = "old.example.com.", records = ["192.0.2.99"])"));
  EXPECT_THAT(plan.out, Not(HasSubstr("\"_acme-challenge.example.com.\"")));
  apply = Host(Unattended({"apply", "config.json"}));
  ASSERT_EQ(apply.status, 0) << apply.all();
  sets = ZoneOnServer("example.com.");
  ASSERT_TRUE(sets);
  EXPECT_FALSE(sets->contains("old.example.com. A"));
  EXPECT_TRUE(sets->contains("_acme-challenge.example.com. TXT"));

  HostRun destroy = Host(Unattended({"destroy", "--config", "config.json"}));
  ASSERT_EQ(destroy.status, 0) << destroy.all();
  EXPECT_EQ(ZoneDocument("example.com.").status, 404);
  for (const char* f : {"plugin-host.state.json", "outside.state.json"}) {
    std::filesystem::remove(dir_ / f);
  }
}

TEST_F(ExamplesTest, TlsWithPrivateCa) {
  // PowerDNS 4.7's webserver has no TLS settings (pdns_server --config lists none), so a front
  // on loopback terminates TLS for it.
  support::TestCa ca("Example private CA");
  support::TlsFront front(ca.IssueServer(), pdns_->url());
  std::string config = ReadText(Example("tls-private-ca"));
  const std::string shipped_url = "https://127.0.0.1:8443";
  size_t at = config.find(shipped_url);
  ASSERT_NE(at, std::string::npos);
  config.replace(at, shipped_url.size(), front.url());
  // The variables point at the plain server; the configuration must win.
  WriteText(dir_ / "private-ca.pem", ca.cert_pem());

  ApplyCheckDestroy(config);
  EXPECT_GT(front.forwarded(), 0) << "the example did not go through TLS";

  // Trusting another CA, the same configuration is refused at the handshake.
  WriteText(dir_ / "private-ca.pem", support::TestCa("Another CA").cert_pem());
  HostRun refused = Host({"plan", "config.json"});
  EXPECT_EQ(refused.status, 1) << refused.all();
  EXPECT_THAT(refused.err, HasSubstr("certificate"));
}

}  // namespace
}  // namespace e2e_host
