// Retries as a user sees them: a front before the real server refuses the first tries of some
// writes with 503, the plugin tries them again, and plugin-host ends the run with one
// "ADDRESS: N tries" line per object that needed them; the WARN lines go to the log file alone.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "absl/strings/str_format.h"
#include "e2e_host/host_fixture.h"
#include "e2e_host/host_runner.h"
#include "support/scripted_server.h"
#include "support/tls_front.h"

namespace e2e_host {
namespace {

using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::UnorderedElementsAre;

std::vector<std::string> LinesWith(const std::string& text, std::string_view part) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.find(part) != std::string::npos) lines.push_back(line);
  }
  return lines;
}

class RetriesTest : public HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    if (HasFatalFailure()) return;
    front_.SetHandler([this](const support::RecordedRequest& r) {
      if (Refuse(r)) return support::ScriptedResponse{.status = 503, .headers = {}, .body = "busy"};
      return support::Forward(pdns_->url(), r);
    });
    env_ = {"PDNS_SERVER_URL=" + front_.url(), "PDNS_API_KEY=" + pdns_->api_key()};
    WriteText(dir_ / "config.json", absl::StrFormat(R"({"resources": {
      "powerdns_zone.z": {"name": "%1$s", "kind": "Native", "nameservers": ["ns1.%1$s"]},
      "powerdns_record.www": {"zone": "%1$s", "name": "www.%1$s", "type": "A", "ttl": 300,
                              "records": ["192.0.2.1"]},
      "powerdns_record.mail": {"zone": "%1$s", "name": "mail.%1$s", "type": "A", "ttl": 300,
                               "records": ["192.0.2.25"]},
      "powerdns_record.txt": {"zone": "%1$s", "name": "%1$s", "type": "TXT", "ttl": 300,
                              "records": ["\"v=spf1 -all\""]}}})",
                                                    zone_));
  }
  void TearDown() override {
    refusing_ = false;
    Host(Unattended({"destroy", "config.json"}));
    HostFixture::TearDown();
  }

  // The first tries of each write that names www (two) or mail (one), and of the zone's
  // POST and DELETE (one each), are refused; every other request goes through. One change at a
  // time, so that no write shares its PATCH with another set's.
  bool Refuse(const support::RecordedRequest& r) {
    if (!refusing_ || r.method == "GET") return false;
    int refusals = 0;
    if (r.body.find("\"www." + zone_) != std::string::npos) {
      refusals = 2;
    } else if (r.body.find("\"mail." + zone_) != std::string::npos) {
      refusals = 1;
    } else if ((r.method == "DELETE" && r.path().ends_with("/zones/" + zone_)) ||
               (r.method == "POST" && r.path().ends_with("/zones"))) {
      refusals = 1;
    }
    std::lock_guard lock(mu_);
    int& refused = refused_[r.method + " " + r.target + " " + r.body];
    if (refused >= refusals) return false;
    ++refused;
    return true;
  }

  const std::string zone_ = UniqueZone("retries");
  std::mutex mu_;
  std::map<std::string, int> refused_;  // by request: method, target and body
  std::atomic<bool> refusing_ = true;
  // Last: stopped first, while what its handler uses is still there.
  support::ScriptedServer front_;
};

TEST_F(RetriesTest, OneLinePerObjectTriedAgainAndTheWarningsInTheLog) {
  HostRun apply = Host(Unattended({"--log", "plugin.log", "apply", "config.json"}));
  ASSERT_EQ(apply.status, 0) << apply.all();
  EXPECT_THAT(apply.out, HasSubstr("Apply complete: 4 added, 0 changed"));
  EXPECT_THAT(LinesWith(apply.out, " tries"),
              ElementsAre("powerdns_record.mail: 2 tries", "powerdns_record.www: 3 tries",
                          "powerdns_zone.z: 2 tries"));
  EXPECT_THAT(apply.err, Not(HasSubstr("[WARN]")));
  // The plugin's lines name the record set of the write tried again, or the zone it creates.
  const std::string endpoint = "PATCH /servers/localhost/zones/" + zone_;
  const std::string log = ReadText(dir_ / "plugin.log");
  EXPECT_THAT(
      LinesWith(log, "; try "),
      UnorderedElementsAre(
          HasSubstr(endpoint + " (www." + zone_ + " A): the server answered 503; try 2 of 8 in "),
          HasSubstr(endpoint + " (www." + zone_ + " A): the server answered 503; try 3 of 8 in "),
          HasSubstr(endpoint + " (mail." + zone_ + " A): the server answered 503; try 2 of 8 in "),
          AllOf(HasSubstr("POST /servers/localhost/zones (" + zone_ + "): "),
                HasSubstr("the server answered 503 Service Unavailable; try 2 of 8 in "))))
      << log;
  auto sets = ZoneOnServer(zone_);
  ASSERT_TRUE(sets) << "the zone is not on the server";
  EXPECT_EQ((*sets)["www." + zone_ + " A"].records, std::set<std::string>{"192.0.2.1"});
  EXPECT_EQ((*sets)["mail." + zone_ + " A"].records, std::set<std::string>{"192.0.2.25"});

  // The deletes of the sets are new writes, refused as the creates were; the zone's too.
  HostRun destroy = Host(Unattended({"--log", "plugin.log", "destroy", "config.json"}));
  ASSERT_EQ(destroy.status, 0) << destroy.all();
  EXPECT_THAT(destroy.out, HasSubstr("Destroy complete: 4 destroyed."));
  EXPECT_THAT(LinesWith(destroy.out, " tries"),
              ElementsAre("powerdns_record.mail: 2 tries", "powerdns_record.www: 3 tries",
                          "powerdns_zone.z: 2 tries"));
  EXPECT_THAT(destroy.err, Not(HasSubstr("[WARN]")));
  EXPECT_FALSE(ZoneOnServer(zone_)) << "the zone is still on the server";
}

// The sets of a whole-zone object go in one PATCH: its retries are one line, the object's.
TEST_F(RetriesTest, TheSetsOfAWholeZoneObjectAreOneLine) {
  WriteText(dir_ / "config.json", absl::StrFormat(R"({"resources": {
      "powerdns_zone.z": {"name": "%1$s", "kind": "Native", "nameservers": ["ns1.%1$s"]},
      "powerdns_zone_records.z": {"zone": "%1$s", "ignore": [{"name": "%1$s", "type": "NS"}],
        "record_set": [
          {"name": "www.%1$s", "type": "A", "ttl": 300, "records": ["192.0.2.1"]},
          {"name": "www.%1$s", "type": "AAAA", "ttl": 300, "records": ["2001:db8::1"]},
          {"name": "%1$s", "type": "TXT", "ttl": 300, "records": ["\"v=spf1 -all\""]}]}}})",
                                                  zone_));
  HostRun apply = Host(Unattended({"apply", "config.json"}));
  ASSERT_EQ(apply.status, 0) << apply.all();
  EXPECT_THAT(LinesWith(apply.out, " tries"),
              ElementsAre("powerdns_zone.z: 2 tries", "powerdns_zone_records.z: 3 tries"));
  auto sets = ZoneOnServer(zone_);
  ASSERT_TRUE(sets) << "the zone is not on the server";
  EXPECT_EQ((*sets)["www." + zone_ + " AAAA"].records, std::set<std::string>{"2001:db8::1"});
}

}  // namespace
}  // namespace e2e_host
