// Taking over live zones: plugin-host adopt writes a configuration and a state that plan no
// change, and import --print-config prints a configuration that matches what it imported.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <simdjson.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "e2e_host/host_fixture.h"

namespace e2e_host {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Each zone is put on the server under its own state, made.state.json, so the adopt or import run
// that follows starts from a state that knows nothing of it. A test then ends in one of two ways:
// it destroys the zone through made.state.json, or it destroys it through the adopted state and
// deletes made.state.json, which by then describes objects that are gone.
class AdoptTest : public ServerHostFixture {
 protected:
  // Puts a zone on the server through plugin-host with a state of its own, as someone else's
  // tooling would have made it.
  void MakeLiveZone(const std::string& config) {
    WriteText(dir_ / "made.json", config);
    HostRun made = Host(Unattended({"--state", "made.state.json", "apply", "made.json"}));
    // A failed ASSERT returns from this helper alone, so the calling test carries on and fails
    // again at its own checks.
    ASSERT_EQ(made.status, 0) << made.all();
  }

  // The resources of a configuration file: address -> the attribute object's JSON text.
  static std::map<std::string, std::string> Resources(const std::string& text) {
    // The elements are views into memory the parser owns, which is why the bodies are turned into
    // strings before it goes out of scope.
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    std::map<std::string, std::string> out;
    simdjson::dom::object resources;
    // The lookup of "resources" runs only once the parse has succeeded. Bad JSON or a missing
    // "resources" gives an empty map, so callers see a missing address rather than an exception.
    if (parser.parse(text).get(root) || root["resources"].get(resources)) return out;
    // Minifying drops the whitespace but keeps the members in the order of the file, so the exact
    // comparisons in the tests also pin the member order.
    for (auto [address, body] : resources) out.emplace(address, simdjson::minify(body));
    return out;
  }
};

std::string PrimaryZone(const std::string& zone) {
  // "x_y" and "x.y" both make the address name x_y_a; the wildcard and the delegation are
  // names an address cannot hold as they are.
  return absl::StrFormat(R"({"resources": {
    "powerdns_zone.z": {"name": "%1$s", "kind": "Native", "account": "",
                        "nameservers": ["ns1.%1$s", "ns2.%1$s"]},
    "powerdns_record.mx": {"zone": "%1$s", "name": "%1$s", "type": "MX", "ttl": 3600,
                           "records": ["10 mail.%1$s"], "disabled_records": ["20 old.%1$s"],
                           "comment": "mail"},
    "powerdns_record.a1": {"zone": "%1$s", "name": "x_y.%1$s", "type": "A", "ttl": 60,
                           "records": ["192.0.2.1"]},
    "powerdns_record.a2": {"zone": "%1$s", "name": "x.y.%1$s", "type": "A", "ttl": 60,
                           "records": ["192.0.2.2"]},
    "powerdns_record.any": {"zone": "%1$s", "name": "*.%1$s", "type": "TXT", "ttl": 300,
                            "records": ["\"a b\"", "\"c\""]},
    "powerdns_record.sub": {"zone": "%1$s", "name": "sub.%1$s", "type": "NS", "ttl": 3600,
                            "records": ["ns.sub.%1$s"]},
    "powerdns_record.v6": {"zone": "%1$s", "name": "www.%1$s", "type": "AAAA", "ttl": 300,
                           "records": ["2001:db8::1"]}
  }})",
                         zone);
}

// Runs the whole path twice, for a zone with six record sets and for a secondary zone with none:
// make it, adopt it into fresh files, compare what was written, plan without a change, then
// destroy through the adopted state alone.
TEST_P(AdoptTest, AdoptedZonePlansNoChangeAndIsDestroyedWhole) {
  const std::string primary = UniqueZone("adopt"), secondary = UniqueZone("adopt-secondary");
  // `addresses` lists the record objects without the zone, whose address is derived from its name
  // and checked on its own.
  struct Case {
    std::string zone, config;
    std::set<std::string> addresses;
    std::string zone_object;  // the zone's attributes as adopt writes them
  };
  // In the addresses the apex becomes "apex", the wildcard "wildcard", and the type is added in
  // lower case. x_y and x.y both give x_y_a, so one of them gets the suffix _2. The zone objects
  // are spelled without whitespace because Resources() minifies what it reads.
  const Case kCases[] = {
      {primary,
       PrimaryZone(primary),
       {"powerdns_record.apex_mx", "powerdns_record.sub_ns", "powerdns_record.wildcard_txt",
        "powerdns_record.www_aaaa", "powerdns_record.x_y_a", "powerdns_record.x_y_a_2"},
       absl::StrFormat(R"({"account":"","api_rectify":false,"catalog":"","dnssec":false,)"
                       R"("kind":"Native","name":"%1$s",)"
                       R"("nameservers":["ns1.%1$s","ns2.%1$s"],"nsec3narrow":false,)"
                       R"("nsec3param":"","soa_edit_api":"DEFAULT"})",
                       primary)},
      {secondary,
       absl::StrFormat(R"({"resources": {"powerdns_zone.z": {"name": "%s", "kind": "Slave",
                            "masters": ["192.0.2.1", "192.0.2.2:5300"]}}})",
                       secondary),
       {},
       absl::StrFormat(R"({"account":"admin","api_rectify":false,"catalog":"","dnssec":false,)"
                       R"("kind":"Slave","masters":["192.0.2.1",)"
                       R"("192.0.2.2:5300"],"name":"%s","nsec3narrow":false,"nsec3param":"",)"
                       R"("soa_edit_api":"DEFAULT"})",
                       secondary)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.zone);
    MakeLiveZone(c.config);
    // The second pass would otherwise meet the first one's files, and adopt refuses a
    // configuration that exists. Removing a file that is not there is no error, so the first pass
    // is fine too.
    std::filesystem::remove(dir_ / "adopted.json");
    std::filesystem::remove(dir_ / "adopted.state.json");
    // The key comes from a provider file here: adopt must copy the rest of it, never the key.
    WriteText(dir_ / "provider.json",
              absl::StrFormat(R"({"provider": {"server_url": "%s", "api_key": "%s"}})",
                              pdns_->url(), pdns_->api_key()));

    HostRun adopt = Host({"--config", "provider.json", "--state", "adopted.state.json", "adopt",
                          c.zone, "--config-out", "adopted.json"});
    ASSERT_EQ(adopt.status, 0) << adopt.all();
    EXPECT_THAT(adopt.out, HasSubstr("Adopt complete"));
    const std::string written = ReadText(dir_ / "adopted.json");
    // This check finds the key's value under whatever member it might be written; the next finds
    // the member itself, whatever its value.
    EXPECT_THAT(written, Not(HasSubstr(pdns_->api_key()))) << "adopt wrote the API key";
    EXPECT_THAT(written, Not(HasSubstr("api_key")));
    EXPECT_THAT(written, HasSubstr(absl::StrFormat(R"("server_url": "%s")", pdns_->url())));

    auto resources = Resources(written);
    // The final dot of the zone is dropped and the others become underscores: "a.test." gives
    // powerdns_zone.a_test. The replacement starts at 14, the length of "powerdns_zone.", so that
    // the dot between type and name survives.
    std::string zone_address = "powerdns_zone." + c.zone.substr(0, c.zone.size() - 1);
    std::replace(zone_address.begin() + 14, zone_address.end(), '.', '_');
    ASSERT_TRUE(resources.contains(zone_address)) << written;
    EXPECT_EQ(resources[zone_address], c.zone_object);
    // With the zone taken out, the addresses left must equal the expected records exactly, so an
    // extra object fails as well as a missing one.
    resources.erase(zone_address);
    std::set<std::string> addresses;
    for (const auto& [address, body] : resources) addresses.insert(address);
    EXPECT_EQ(addresses, c.addresses) << "no SOA, no apex NS, one object per other set";

    // The env holds the key, so the written file plans as it is.
    HostRun plan = Host({"--state", "adopted.state.json", "plan", "adopted.json"});
    ASSERT_EQ(plan.status, 0) << plan.all();
    EXPECT_THAT(plan.out, HasSubstr("Plan: 0 to add, 0 to change, 0 to replace, 0 to destroy."));

    HostRun destroy = Host(Unattended({"--state", "adopted.state.json", "destroy"}));
    ASSERT_EQ(destroy.status, 0) << destroy.all();
    // The zone counts as one more object: 7 destroyed for the primary zone, 1 for the secondary.
    EXPECT_THAT(destroy.out, HasSubstr(absl::StrFormat("%d destroyed", c.addresses.size() + 1)));
    EXPECT_EQ(ZoneDocument(c.zone).status, 404) << "the adopted zone is still there";
    // The zone was destroyed through the other state, so this one is stale. Left in place, the
    // next pass would apply its zone against a state still holding this one's objects.
    std::filesystem::remove(dir_ / "made.state.json");
  }
}

// adopt --whole-zone: the zone and one powerdns_zone_records holding every set but the SOA and
// the apex NS set (the zone's nameservers), comments and disabled records with them; the next
// plan changes nothing. Another comment, and a set made outside the configuration, then show
// in the plan, and the apply makes them so.
class WholeZoneAdoptTest : public AdoptTest {};

// Three states take part: made.state.json creates the zone, whole.state.json adopts and manages
// it, and drift.state.json adds a record set behind its back. The steps build on each other, so
// their order matters.
TEST_P(WholeZoneAdoptTest, RoundTrip) {
  const std::string zone = UniqueZone("adopt-whole");
  MakeLiveZone(PrimaryZone(zone));
  HostRun adopt = Host(
      {"--state", "whole.state.json", "adopt", zone, "--whole-zone", "--config-out", "whole.json"});
  ASSERT_EQ(adopt.status, 0) << adopt.all();
  // The six are the MX, both A sets, the TXT, the NS set of sub and the AAAA; the apex NS set is
  // not among them.
  EXPECT_THAT(adopt.out, HasSubstr("its 6 record sets as one object"));
  // Both objects share this name, made as in the test above: no final dot, underscores for the
  // others.
  std::string name = zone.substr(0, zone.size() - 1);
  std::replace(name.begin(), name.end(), '.', '_');
  std::set<std::string> addresses;
  for (const auto& [address, body] : Resources(ReadText(dir_ / "whole.json"))) {
    addresses.insert(address);
  }
  EXPECT_EQ(addresses,
            (std::set<std::string>{"powerdns_zone." + name, "powerdns_zone_records." + name}));
  // A missing address would yield an empty string here, which fails the match instead of crashing.
  EXPECT_THAT(Resources(ReadText(dir_ / "whole.json"))["powerdns_zone_records." + name],
              HasSubstr(absl::StrFormat(R"({"comment":"mail","disabled_records":["20 old.%1$s"],)"
                                        R"("name":"%1$s","records":["10 mail.%1$s"],"ttl":3600,)"
                                        R"("type":"MX"})",
                                        zone)))
      << "the comment and the disabled record are carried";

  HostRun plan = Host({"--state", "whole.state.json", "plan", "whole.json"});
  ASSERT_EQ(plan.status, 0) << plan.all();
  EXPECT_THAT(plan.out, HasSubstr("Plan: 0 to add, 0 to change, 0 to replace, 0 to destroy."));

  // Another comment: that member of the one element.
  std::string whole = ReadText(dir_ / "whole.json");
  // The quotes on both sides make this match the comment and not "10 mail.<zone>". They are also
  // part of the 6 characters replaced below.
  const size_t comment = whole.find(R"("mail")");
  ASSERT_NE(comment, std::string::npos) << whole;
  WriteText(dir_ / "whole.json", whole.replace(comment, 6, R"("post")"));
  plan = Host({"--state", "whole.state.json", "plan", "whole.json"});
  // The indentation and line ends are part of the match, so the comment has to appear nested under
  // its own element, as a change of one member.
  EXPECT_THAT(plan.out, HasSubstr(absl::StrFormat("      ~ {name = \"%s\", type = \"MX\"}\n"
                                                  "          ~ comment = \"mail\" -> \"post\"\n",
                                                  zone)));

  // A separate state makes this set unknown to whole.state.json, so the next plan can list it for
  // removal only by having read the server.
  WriteText(dir_ / "drift.json",
            absl::StrFormat(R"({"resources": {"powerdns_record.d": {"zone": "%1$s",
                              "name": "drift.%1$s", "type": "A", "ttl": 60,
                              "records": ["192.0.2.9"]}}})",
                            zone));
  HostRun drift = Host(Unattended({"--state", "drift.state.json", "apply", "drift.json"}));
  ASSERT_EQ(drift.status, 0) << drift.all();
  plan = Host({"--state", "whole.state.json", "plan", "whole.json"});
  ASSERT_EQ(plan.status, 0) << plan.all();
  EXPECT_THAT(plan.out,
              HasSubstr(absl::StrFormat(
                  R"(      - {name = "drift.%s", records = ["192.0.2.9"], ttl = 60,)", zone)));
  // One apply settles both differences: the new comment is stored and the drifted set goes, which
  // the empty plan afterwards confirms.
  HostRun apply = Host(Unattended({"--state", "whole.state.json", "apply", "whole.json"}));
  ASSERT_EQ(apply.status, 0) << apply.all();
  EXPECT_THAT(ZoneDocument(zone).body, HasSubstr(R"("post")"));
  plan = Host({"--state", "whole.state.json", "plan", "whole.json"});
  EXPECT_THAT(plan.out, HasSubstr("Plan: 0 to add, 0 to change, 0 to replace, 0 to destroy."));

  HostRun destroy = Host(Unattended({"--state", "whole.state.json", "destroy"}));
  ASSERT_EQ(destroy.status, 0) << destroy.all();
  EXPECT_EQ(ZoneDocument(zone).status, 404);
  // Everything these two states describe is gone by now: the drifted set with the apply, the rest
  // with the destroy.
  for (const char* f : {"made.state.json", "drift.state.json"}) std::filesystem::remove(dir_ / f);
}

// Each refusal must exit with 1 and leave no trace: existing files keep their bytes and no new
// ones appear.
TEST_P(AdoptTest, RefusesWhatItWouldOverwriteAndUnknownZones) {
  const std::string zone = UniqueZone("adopt-refused");
  MakeLiveZone(absl::StrFormat(
      R"({"resources": {"powerdns_zone.z": {"name": "%1$s", "kind": "Native",
                                            "nameservers": ["ns1.%1$s"]}}})",
      zone));
  WriteText(dir_ / "mine.json", "{}");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* message;
  };
  // Each case breaks a single condition and keeps the others valid, so the message can come from
  // that condition alone. The last message stops at the colon because the reason that follows it
  // is not pinned.
  const Case kCases[] = {
      {"configuration exists",
       {"--state", "new.state.json", "adopt", zone, "--config-out", "mine.json"},
       "mine.json exists; adopt writes a new configuration and never overwrites one"},
      {"state holds objects",
       {"--state", "made.state.json", "adopt", zone, "--config-out", "new.json"},
       "the state made.state.json holds 1 objects; adopt writes a new state"},
      {"zone unknown",
       {"--state", "new.state.json", "adopt", "nowhere.example.", "--config-out", "new.json"},
       "cannot read the zone nowhere.example. from the server: "},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string made_state = ReadText(dir_ / "made.state.json");
    HostRun run = Host(c.args);
    EXPECT_EQ(run.status, 1) << run.all();
    EXPECT_THAT(run.err, HasSubstr(c.message));
    EXPECT_EQ(ReadText(dir_ / "mine.json"), "{}");
    EXPECT_EQ(ReadText(dir_ / "made.state.json"), made_state);
    // These two also keep the cases apart: a new.json left by one would make a later one fail for
    // the wrong reason.
    EXPECT_FALSE(std::filesystem::exists(dir_ / "new.json"));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "new.state.json"));
  }
  // made.state.json came through unchanged, so it can still remove the zone.
  HostRun destroy = Host(Unattended({"--state", "made.state.json", "destroy"}));
  EXPECT_EQ(destroy.status, 0) << destroy.all();
}

TEST_P(AdoptTest, ImportPrintsTheConfigurationItImported) {
  const std::string zone = UniqueZone("print-config");
  MakeLiveZone(PrimaryZone(zone));
  struct Case {
    std::string address, id;
  };
  // A zone is imported by its plain name, a record by a JSON object whose id joins name and type
  // with three colons, as in *.<zone>:::TXT.
  const Case kCases[] = {
      {"powerdns_zone.z", zone},
      {"powerdns_record.any", absl::StrFormat(R"({"zone":"%1$s","id":"*.%1$s:::TXT"})", zone)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.address);
    // Kept from the first pass, the state would still hold the zone, which the record's printed
    // configuration does not contain, and the plan would no longer be empty.
    std::filesystem::remove(dir_ / "imported.state.json");
    HostRun imported =
        Host({"--state", "imported.state.json", "import", c.address, c.id, "--print-config"});
    ASSERT_EQ(imported.status, 0) << imported.all();
    EXPECT_THAT(imported.err, HasSubstr("Import complete"));
    // Standard output is the configuration alone, so it can go straight into a file.
    auto resources = Resources(imported.out);
    // Import prints the one object asked for, though the zone on the server holds many more sets.
    ASSERT_EQ(resources.size(), 1u) << imported.out;
    EXPECT_TRUE(resources.contains(c.address)) << imported.out;
    WriteText(dir_ / "printed.json", imported.out);
    HostRun plan = Host({"--state", "imported.state.json", "plan", "printed.json"});
    ASSERT_EQ(plan.status, 0) << plan.all();
    EXPECT_THAT(plan.out, HasSubstr("Plan: 0 to add, 0 to change, 0 to replace, 0 to destroy."));
  }
  // The imports recorded the objects in another state without creating anything, so the zone is
  // removed through the state that made it.
  HostRun destroy = Host(Unattended({"--state", "made.state.json", "destroy"}));
  EXPECT_EQ(destroy.status, 0) << destroy.all();
}

// This runs the tests declared on AdoptTest itself. WholeZoneAdoptTest derives from it but is a
// suite of its own and needs the separate instantiation below.
INSTANTIATE_TEST_SUITE_P(Servers, AdoptTest,
                         ::testing::ValuesIn(support::Servers({support::Backend::kSqlite3},
                                                              support::kOldestAndNewest)),
                         support::ServerParamName());

// The oldest and newest release on sqlite3, and the oldest on PostgreSQL, whose comments are
// rows of their own.
std::vector<support::ServerOptions> WholeZoneServers() {
  auto servers = support::Servers({support::Backend::kSqlite3}, support::kOldestAndNewest);
  // PostgreSQL is added for one release, which gives three servers' worth of options if the
  // sqlite3 call yields one per release.
  for (const auto& s : support::Servers({support::Backend::kPostgresql}, {support::Version::k4_7}))
    servers.push_back(s);
  return servers;
}

// ValuesIn copies the values, so passing a temporary vector is fine. The prefix may repeat, as the
// suite name keeps the test names distinct.
INSTANTIATE_TEST_SUITE_P(Servers, WholeZoneAdoptTest, ::testing::ValuesIn(WholeZoneServers()),
                         support::ServerParamName());

}  // namespace
}  // namespace e2e_host
