// plugin-host end to end against the real PowerDNS server: the lifecycle a user runs (apply,
// plan again, change, import, destroy), a bad configuration, and both transports. Changes run
// with --parallelism 1: PowerDNS on sqlite3 answers concurrent changes with 500 "database is
// locked" (scheduling_test.cpp covers parallel applies).
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <simdjson.h>

#include "e2e_host/host_runner.h"
#include "support/pdns_server.h"

namespace e2e_host {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

struct RRSet {
  int64_t ttl = 0;
  std::set<std::string> records;
};

class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto pdns = support::PdnsServer::Shared();
    ASSERT_TRUE(pdns) << pdns.error().message();
    pdns_ = *pdns;
    std::string pattern = (std::filesystem::temp_directory_path() / "e2e-host-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    env_ = {"PDNS_SERVER_URL=" + pdns_->url(), "PDNS_API_KEY=" + pdns_->api_key()};
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // A zone name no other test of this run uses.
  static std::string UniqueZone(std::string_view label) {
    static std::atomic<int> n{0};
    return absl::StrFormat("%s-%d-%d.example.", label, getpid(), n++);
  }

  // Runs plugin-host in the test's directory; fails the test if the API key shows anywhere,
  // and masks it so that no later message can print it.
  HostRun Host(const std::vector<std::string>& args) {
    HostRun run = RunHost(args, dir_.string(), env_);
    for (std::string* text : {&run.out, &run.err}) {
      bool leaked = false;
      for (size_t pos; (pos = text->find(pdns_->api_key())) != std::string::npos;) {
        text->replace(pos, pdns_->api_key().size(), "(KEY)");
        leaked = true;
      }
      EXPECT_FALSE(leaked) << "plugin-host printed the API key";
    }
    return run;
  }

  // The zone's record sets on the server, by "name type"; nullopt when the zone is unknown.
  std::optional<std::map<std::string, RRSet>> ZoneOnServer(const std::string& zone) {
    HttpAnswer answer =
        HttpGet(pdns_->url() + "/api/v1/servers/localhost/zones/" + zone, pdns_->api_key());
    if (answer.status != 200) return std::nullopt;
    simdjson::dom::parser parser;
    simdjson::dom::element doc;
    std::map<std::string, RRSet> sets;
    if (parser.parse(answer.body).get(doc) != simdjson::SUCCESS) return sets;
    simdjson::dom::array rrsets;
    if (doc["rrsets"].get(rrsets) != simdjson::SUCCESS) return sets;
    for (simdjson::dom::element rrset : rrsets) {
      std::string_view name, type;
      int64_t ttl = 0;
      simdjson::dom::array records;
      if (rrset["name"].get(name) || rrset["type"].get(type) || rrset["ttl"].get(ttl) ||
          rrset["records"].get(records)) {
        continue;
      }
      RRSet& set = sets[absl::StrFormat("%s %s", name, type)];
      set.ttl = ttl;
      for (simdjson::dom::element record : records) {
        std::string_view content;
        if (record["content"].get(content) == simdjson::SUCCESS) set.records.emplace(content);
      }
    }
    return sets;
  }

  const support::PdnsServer* pdns_ = nullptr;
  std::filesystem::path dir_;
  std::vector<std::string> env_;
};

std::string LifecycleConfig(const std::string& zone, int www_ttl) {
  return absl::StrFormat(R"({
  "resources": {
    "powerdns_zone.example": {
      "name": "%1$s", "kind": "Native", "nameservers": ["ns1.%1$s", "ns2.%1$s"]
    },
    "powerdns_record.www": {
      "zone": "%1$s", "name": "www.%1$s", "type": "A", "ttl": %2$d,
      "records": ["192.0.2.1", "192.0.2.2"]
    },
    "powerdns_record.mx": {
      "zone": "%1$s", "name": "%1$s", "type": "MX", "ttl": 3600, "records": ["10 mail.%1$s"]
    },
    "powerdns_record.txt": {
      "zone": "%1$s", "name": "%1$s", "type": "TXT", "ttl": 300, "records": ["\"hello world\""]
    }
  }
})",
                         zone, www_ttl);
}

TEST_F(HostTest, FullLifecycle) {
  const std::string zone = UniqueZone("lifecycle");
  WriteText(dir_ / "config.json", LifecycleConfig(zone, 300));

  HostRun plan = Host({"plan", "config.json"});
  ASSERT_EQ(plan.status, 0) << plan.all();
  EXPECT_THAT(plan.out, HasSubstr("# powerdns_zone.example will be created"));
  EXPECT_THAT(plan.out, HasSubstr("id          = (known after apply)"));
  EXPECT_THAT(plan.out, HasSubstr("Plan: 4 to add, 0 to change, 0 to replace, 0 to destroy."));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "plugin-host.state.json")) << "plan wrote a state";

  HostRun apply = Host({"apply", "config.json", "--parallelism", "1", "--log", "plugin.log"});
  ASSERT_EQ(apply.status, 0) << apply.all();
  EXPECT_THAT(apply.out, HasSubstr("Apply complete: 4 added, 0 changed, 0 replaced, 0 destroyed."));
  EXPECT_THAT(ReadText(dir_ / "plugin.log"), HasSubstr("[INFO] Created PowerDNS Record with ID"));
  EXPECT_THAT(ReadText(dir_ / "plugin.log"), Not(HasSubstr(pdns_->api_key())));
  auto sets = ZoneOnServer(zone);
  ASSERT_TRUE(sets) << "the zone is not on the server";
  EXPECT_EQ((*sets)[zone + " NS"].records, (std::set<std::string>{"ns1." + zone, "ns2." + zone}));
  EXPECT_EQ((*sets)["www." + zone + " A"].records,
            (std::set<std::string>{"192.0.2.1", "192.0.2.2"}));
  EXPECT_EQ((*sets)["www." + zone + " A"].ttl, 300);
  EXPECT_EQ((*sets)[zone + " MX"].records, (std::set<std::string>{"10 mail." + zone}));
  EXPECT_EQ((*sets)[zone + " TXT"].records, (std::set<std::string>{"\"hello world\""}));

  HostRun again = Host({"plan", "config.json"});
  ASSERT_EQ(again.status, 0) << again.all();
  EXPECT_THAT(again.out, HasSubstr("No changes"));
  EXPECT_THAT(again.out, HasSubstr("Plan: 0 to add, 0 to change, 0 to replace, 0 to destroy."));

  WriteText(dir_ / "config.json", LifecycleConfig(zone, 600));
  HostRun replan = Host({"plan", "config.json"});
  ASSERT_EQ(replan.status, 0) << replan.all();
  EXPECT_THAT(replan.out, HasSubstr("# powerdns_record.www will be updated in place"));
  EXPECT_THAT(replan.out, HasSubstr("~ ttl     = 300 -> 600\n"));
  EXPECT_THAT(replan.out, HasSubstr("Plan: 0 to add, 1 to change, 0 to replace, 0 to destroy."));
  HostRun update = Host({"apply", "config.json", "--parallelism", "1"});
  ASSERT_EQ(update.status, 0) << update.all();
  EXPECT_THAT(update.out, HasSubstr("0 added, 1 changed, 0 replaced, 0 destroyed"));
  sets = ZoneOnServer(zone);
  ASSERT_TRUE(sets);
  EXPECT_EQ((*sets)["www." + zone + " A"].ttl, 600);
  EXPECT_EQ((*sets)["www." + zone + " A"].records.size(), 2u);

  const std::string import_id =
      absl::StrFormat(R"({"zone":"%s","id":"www.%s:::A"})", zone, zone);
  HostRun imported =
      Host({"--state", "imported.json", "import", "powerdns_record.www", import_id});
  ASSERT_EQ(imported.status, 0) << imported.all();
  HostRun shown = Host({"--state", "imported.json", "show"});
  ASSERT_EQ(shown.status, 0) << shown.all();
  EXPECT_THAT(shown.out, HasSubstr("id      = \"www." + zone + ":::A\""));
  EXPECT_THAT(shown.out, HasSubstr("records = [\"192.0.2.1\", \"192.0.2.2\"]"));
  EXPECT_THAT(shown.out, HasSubstr("ttl     = 600"));
  // The imported record set matches the configuration, so a plan from that state keeps it.
  WriteText(dir_ / "www.json", absl::StrFormat(R"({"resources": {"powerdns_record.www": {
      "zone": "%1$s", "name": "www.%1$s", "type": "A", "ttl": 600,
      "records": ["192.0.2.2", "192.0.2.1"]}}})", zone));
  HostRun imported_plan = Host({"--state", "imported.json", "plan", "www.json"});
  ASSERT_EQ(imported_plan.status, 0) << imported_plan.all();
  EXPECT_THAT(imported_plan.out, HasSubstr("Plan: 0 to add, 0 to change, 0 to replace, 0 to destroy."));

  HostRun destroy = Host({"destroy", "--parallelism", "1"});
  ASSERT_EQ(destroy.status, 0) << destroy.all();
  EXPECT_THAT(destroy.out, HasSubstr("Plan: 0 to add, 0 to change, 0 to replace, 4 to destroy."));
  EXPECT_THAT(destroy.out, HasSubstr("0 added, 0 changed, 0 replaced, 4 destroyed"));
  EXPECT_FALSE(ZoneOnServer(zone)) << "the zone is still on the server";
  HostRun empty = Host({"show"});
  EXPECT_THAT(empty.out, HasSubstr("holds no objects"));
}

TEST_F(HostTest, BadConfigurationIsNamedAndChangesNothing) {
  struct Case {
    const char* name;
    const char* config;
    const char* message;
  };
  const Case kCases[] = {
      {"not JSON", R"({"resources": {)", "Error: config.json: not valid JSON: "},
      {"unknown type", R"({"resources": {"powerdns_view.x": {}}})",
       R"(Error: config.json: resources."powerdns_view.x": unknown resource type "powerdns_view")"},
      {"string for a number",
       R"({"resources": {"powerdns_record.www": {"zone": "a.", "name": "www.a.", "type": "A",
           "ttl": "300", "records": ["192.0.2.1"]}}})",
       R"(Error: config.json: resources."powerdns_record.www".ttl: a number is required)"},
      {"number in a set",
       R"({"resources": {"powerdns_record.www": {"records": ["192.0.2.1", 7]}}})",
       R"(Error: config.json: resources."powerdns_record.www".records[1]: a string is required)"},
      {"unknown attribute", R"({"resources": {"powerdns_zone.z": {"nameserver": []}}})",
       R"(Error: config.json: resources."powerdns_zone.z".nameserver: unknown attribute)"},
      {"provider type", R"({"provider": {"insecure_https": "yes"}})",
       R"(Error: config.json: provider.insecure_https: a bool (true or false) is required)"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    WriteText(dir_ / "config.json", c.config);
    HostRun run = Host({"apply", "config.json"});
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.err, HasSubstr(c.message));
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(std::filesystem::exists(dir_ / "plugin-host.state.json"));
  }
}

TEST_F(HostTest, SchemaOverBothTransports) {
  for (bool mtls : {true, false}) {
    SCOPED_TRACE(mtls ? "mutual TLS" : "plain");
    std::vector<std::string> args = {"schema"};
    if (!mtls) args.push_back("--no-mtls");
    HostRun run = Host(args);
    ASSERT_EQ(run.status, 0) << run.all();
    EXPECT_THAT(run.out, HasSubstr("resource powerdns_record (schema version 0)"));
    EXPECT_THAT(run.out, HasSubstr("records  [\"set\",\"string\"]  required"));
    // PDNS_API_KEY is set, so the provider declares api_key optional.
    EXPECT_THAT(run.out, HasSubstr("api_key         \"string\"  optional"));
  }
}

}  // namespace
}  // namespace e2e_host
