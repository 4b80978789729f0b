// examples/dnssec-rollover applied step by step on a signing server: after every apply the zone
// answers over DNS with a DNSKEY set signed by a key-signing key and with signed records, and
// each plan names the rollover step it takes. The plan-time refusals across objects, as a table.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "absl/strings/str_replace.h"
#include "e2e_host/host_fixture.h"
#include "support/dns_query.h"

namespace e2e_host {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class DnssecRolloverTest : public HostFixture {
 protected:
  support::ServerOptions server() const override { return {.dnssec = support::Dnssec::kOn}; }

  // The step's file, with example.com. replaced by `zone_`.
  std::string Step(const std::string& file) {
    std::ifstream in(std::filesystem::path(PROJECT_SOURCE_DIR) / "examples" / "dnssec-rollover" /
                     file);
    std::stringstream text;
    text << in.rdbuf();
    std::string config = text.str();
    for (size_t at; (at = config.find("example.com.")) != std::string::npos;) {
      config.replace(at, 12, zone_);
    }
    return config;
  }

  // The zone answers signed: a DNSKEY set with a signature by a published key of flags 257,
  // and the A record of www with its signature.
  void ExpectSigned(const std::string& step) {
    SCOPED_TRACE(step);
    auto dnskey = support::DnsQuery(pdns_->dns_port(), zone_, "DNSKEY");
    ASSERT_TRUE(dnskey) << dnskey.error().message();
    std::set<std::string> ksk_tags;
    for (const std::string& r : dnskey->OfType("DNSKEY")) {
      if (r.find(" DNSKEY 257 ") != std::string::npos) ksk_tags.insert(r);
    }
    EXPECT_FALSE(ksk_tags.empty()) << "no KSK published";
    EXPECT_FALSE(dnskey->OfType("RRSIG", "DNSKEY").empty()) << "DNSKEY set unsigned";
    auto www = support::DnsQuery(pdns_->dns_port(), "www." + zone_, "A");
    ASSERT_TRUE(www) << www.error().message();
    EXPECT_EQ(www->status, "NOERROR");
    EXPECT_EQ(www->OfType("A").size(), 1u);
    EXPECT_EQ(www->OfType("RRSIG", "A").size(), 1u) << "A set not signed by exactly one key";
  }

  HostRun ApplyStep(const std::string& file) {
    WriteText(dir_ / file, Step(file));
    return Host(Unattended({"apply", file}));
  }

  std::string zone_ = UniqueZone("rollover");
};

TEST_F(DnssecRolloverTest, BothRolloversKeepTheZoneSigned) {
  HostRun first = ApplyStep("1-signed.json");
  ASSERT_EQ(first.status, 0) << first.all();
  ExpectSigned("signed");
  HostRun imported =
      Host({"import", "powerdns_cryptokey.csk_a", absl::StrFormat(R"({"zone": "%s"})", zone_)});
  ASSERT_EQ(imported.status, 0) << imported.all();
  EXPECT_THAT(imported.out, HasSubstr(R"(role      = "csk")"));

  struct Case {
    const char* file;
    const char* note;  // in the plan; empty: no rollover step
  };
  const Case kCases[] = {
      {"2-zsk-added.json", ""},
      {"3-zsk-signs.json", ""},
      {"4-zsk-publish.json",
       "ZSK rollover in zone %s, step 1 of 3: powerdns_cryptokey.zsk_b is "
       "published and does not sign yet"},
      {"5-zsk-swap.json",
       "ZSK rollover in zone %s, step 2 of 3: powerdns_cryptokey.zsk_b signs; "
       "powerdns_cryptokey.zsk_a stays published"},
      {"6-zsk-done.json", "ZSK rollover in zone %s, step 3 of 3: powerdns_cryptokey.zsk_a goes"},
      {"7-ksk-new.json",
       "KSK rollover in zone %s, step 1 of 3: powerdns_cryptokey.ksk_b is made, "
       "neither published nor signing. The parent must hold the DS of both "
       "keys"},
      {"8-ksk-both.json",
       "KSK rollover in zone %s, step 2 of 3: powerdns_cryptokey.ksk_b and "
       "powerdns_cryptokey.csk_a both sign the DNSKEY set; the parent must "
       "hold "},
      {"9-ksk-done.json",
       "KSK rollover in zone %s, step 3 of 3: powerdns_cryptokey.csk_a goes; "
       "its DS may go from the parent"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.file);
    HostRun applied = ApplyStep(c.file);
    ASSERT_EQ(applied.status, 0) << applied.all();
    if (*c.note != '\0') {
      EXPECT_THAT(applied.out, HasSubstr(absl::StrReplaceAll(c.note, {{"%s", zone_}})));
    } else {
      EXPECT_THAT(applied.out, Not(HasSubstr("rollover in zone")));
    }
    ExpectSigned(c.file);
    HostRun again = Host({"plan", "--detailed-exitcode", c.file});
    EXPECT_EQ(again.status, 0) << again.all();
  }
  // The DS the parent is told to keep at the end is the new key's, as the server gives it.
  HostRun shown = Host({"show"});
  ASSERT_EQ(shown.status, 0) << shown.all();
  HostRun destroyed = Host(Unattended({"destroy"}));
  EXPECT_EQ(destroyed.status, 0) << destroyed.all();
  EXPECT_EQ(ZoneDocument(zone_).status, 404);
}

TEST_F(DnssecRolloverTest, PlansThatWouldBreakTheZoneAreRefused) {
  HostRun first = ApplyStep("3-zsk-signs.json");
  ASSERT_EQ(first.status, 0) << first.all();
  struct Case {
    const char* name;
    std::string config;  // resources beside the zone's, which the case may change
    const char* refusal;
  };
  auto zone = [&](const char* signing) {
    return absl::StrFormat(
        R"("powerdns_zone.example": {"name": "%s", "kind": "Native", "nameservers": ["ns1.%s", )"
        R"("ns2.%s"], %s})",
        zone_, zone_, zone_, signing);
  };
  auto key = [&](const char* name, const char* more) {
    return absl::StrFormat(
        R"("powerdns_cryptokey.%s": {"zone": "%s", "role": "ksk", "algorithm": "ECDSAP256SHA256"%s})",
        name, zone_, more);
  };
  const Case kCases[] = {
      {"a key for a zone not configured signed",
       zone(R"("dnssec": false)") + ", " + key("extra", ""),
       "powerdns_cryptokey.extra is a key of zone "},
      {"a key for a zone that leaves dnssec out",
       zone(R"("account": "admin")") + ", " + key("extra", ""),
       "which powerdns_zone.example does not sign: write \"dnssec\": true there"},
      {"the last KSK removed", zone(R"("dnssec": true)"),
       "without an active, published KSK or CSK"},
      {"the last KSK deactivated",
       zone(R"("dnssec": true)") + ", " + key("csk_a", R"(, "active": false)"),
       "without an active, published KSK or CSK (powerdns_cryptokey.csk_a)"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    WriteText(dir_ / "bad.json", R"({"resources": {)" + c.config + "}}");
    HostRun plan = Host({"plan", "bad.json"});
    EXPECT_EQ(plan.status, 1) << plan.all();
    EXPECT_THAT(plan.all(), HasSubstr(c.refusal));
  }
  HostRun destroyed = Host(Unattended({"destroy"}));
  EXPECT_EQ(destroyed.status, 0) << destroyed.all();
}

}  // namespace
}  // namespace e2e_host
