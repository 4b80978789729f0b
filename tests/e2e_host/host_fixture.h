// A fixture for plugin-host runs against the shared real PowerDNS server: a fresh directory per
// test, the server's URL and key in the environment, every run checked for the key, and the
// server read directly to see what a run left there.
#pragma once

#include <gtest/gtest.h>
#include <simdjson.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "e2e_host/host_runner.h"
#include "support/pdns_server.h"
#include "support/unique_zone.h"

namespace e2e_host {

struct ServerSet {
  int64_t ttl = 0;
  std::set<std::string> records;
};

class HostFixture : public ::testing::Test {
 protected:
  virtual support::ServerOptions server() const { return {}; }

  void SetUp() override {
    auto pdns = support::PdnsServer::Shared(server());
    ASSERT_TRUE(pdns) << pdns.error().message();
    pdns_ = *pdns;
    std::string pattern = (std::filesystem::temp_directory_path() / "e2e-host-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    env_ = {"PDNS_SERVER_URL=" + pdns_->url(), "PDNS_API_KEY=" + pdns_->api_key()};
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // A zone name no other test of this run uses.
  static std::string UniqueZone(std::string_view label) { return support::UniqueZone(label); }

  // Runs plugin-host in the test's directory; fails the test if the API key shows anywhere,
  // and masks it so that no later message can print it.
  HostRun Host(const std::vector<std::string>& args) {
    return WithoutKey(RunHost(args, dir_.string(), env_));
  }
  // The same on a terminal, where `answer` is typed at the prompt.
  HostRun HostOnTerminal(const std::vector<std::string>& args, const std::string& answer) {
    return WithoutKey(RunHostOnTerminal(args, dir_.string(), env_, answer));
  }
  HostRun WithoutKey(HostRun run) {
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

  // The zone document as the server answers it; status 0 or 404 when it is not there.
  HttpAnswer ZoneDocument(const std::string& zone) {
    return HttpGet(pdns_->url() + "/api/v1/servers/localhost/zones/" + zone, pdns_->api_key());
  }

  // The zone's record sets on the server, by "name type"; nullopt when the zone is unknown.
  std::optional<std::map<std::string, ServerSet>> ZoneOnServer(const std::string& zone) {
    HttpAnswer answer = ZoneDocument(zone);
    if (answer.status != 200) return std::nullopt;
    simdjson::dom::parser parser;
    simdjson::dom::element doc;
    std::map<std::string, ServerSet> sets;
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
      ServerSet& set = sets[absl::StrFormat("%s %s", name, type)];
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

// HostFixture on each server of the suite's instantiation (support::Servers).
class ServerHostFixture : public HostFixture,
                          public ::testing::WithParamInterface<support::ServerOptions> {
 protected:
  support::ServerOptions server() const override { return GetParam(); }
};

// The flags that let apply and destroy run without a prompt, one change at a time (PowerDNS on
// sqlite3 answers concurrent changes with 500 "database is locked").
inline const std::vector<std::string> kUnattended = {"--auto-approve", "--parallelism", "1"};

// `args` followed by kUnattended.
inline std::vector<std::string> Unattended(std::vector<std::string> args) {
  args.insert(args.end(), kUnattended.begin(), kUnattended.end());
  return args;
}

// A configuration of the zone `zone` (as powerdns_zone.`zone_key`) and `sets` A record sets
// powerdns_record.r0 … r`sets - 1`, named r0.`zone` …, set i holding `addresses(i)`.
inline std::string ManySetsConfig(const std::string& zone_key, const std::string& zone, int sets,
                                  const std::function<std::set<std::string>(int)>& addresses) {
  std::string resources = absl::StrFormat(
      R"("powerdns_zone.%1$s": {"name": "%2$s", "kind": "Native", "nameservers": ["ns1.%2$s"]})",
      zone_key, zone);
  for (int i = 0; i < sets; ++i) {
    resources += absl::StrFormat(
        R"(,
"powerdns_record.r%1$d": {"zone": "%2$s", "name": "r%1$d.%2$s", "type": "A", "ttl": 60,
  "records": ["%3$s"]})",
        i, zone, absl::StrJoin(addresses(i), "\", \""));
  }
  return "{\"resources\": {\n" + resources + "}}";
}

}  // namespace e2e_host
