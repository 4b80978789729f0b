// Saved plans and refresh-only runs against the real server: apply PLAN does what the plan
// showed or nothing, the file holds no key, and -refresh-only changes the state alone.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "absl/strings/str_format.h"
#include "e2e_host/host_fixture.h"
#include "e2e_host/host_runner.h"

namespace e2e_host {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class SavedPlansTest : public HostFixture {
 protected:
  // The zone and two A sets; the provider block holds the key, which the plan must not.
  std::string Config(const std::string& www_address) {
    return absl::StrFormat(R"({"provider": {"server_url": "%3$s", "api_key": "%4$s"},
  "resources": {
    "powerdns_zone.z": {"name": "%1$s", "kind": "Native", "nameservers": ["ns1.%1$s"]},
    "powerdns_record.www": {"zone": "%1$s", "name": "www.%1$s", "type": "A", "ttl": 300,
                            "records": ["%2$s"]},
    "powerdns_record.mail": {"zone": "%1$s", "name": "mail.%1$s", "type": "A", "ttl": 300,
                             "records": ["192.0.2.25"]}}})",
                           zone_, www_address, pdns_->url(), pdns_->api_key());
  }
  // Sets www's records on the server directly, as someone beside plugin-host would.
  void ChangeWwwOnServer(const std::string& address) {
    HttpAnswer patched = HttpSend(
        "PATCH", pdns_->url() + "/api/v1/servers/localhost/zones/" + zone_, pdns_->api_key(),
        absl::StrFormat(R"({"rrsets": [{"name": "www.%s", "type": "A", "ttl": 300,
                             "changetype": "REPLACE",
                             "records": [{"content": "%s", "disabled": false}]}]})",
                        zone_, address));
    ASSERT_EQ(patched.status, 204) << patched.body;
  }
  std::set<std::string> WwwOnServer() {
    auto sets = ZoneOnServer(zone_);
    if (!sets || !sets->contains("www." + zone_ + " A")) return {};
    return sets->at("www." + zone_ + " A").records;
  }
  void TearDown() override {
    Host(Unattended({"destroy", "config.json"}));
    HostFixture::TearDown();
  }

  const std::string zone_ = UniqueZone("saved-plan");
};

TEST_F(SavedPlansTest, ApplyOfAPlanDoesWhatItShowedOrNothing) {
  WriteText(dir_ / "config.json", Config("192.0.2.1"));
  HostRun plan = Host({"plan", "config.json", "-out", "first.plan"});
  ASSERT_EQ(plan.status, 0) << plan.all();
  EXPECT_THAT(plan.out, HasSubstr("Saved the plan to first.plan"));
  const std::string saved = ReadText(dir_ / "first.plan");
  EXPECT_THAT(saved, HasSubstr("\"saved_plan_version\": 1"));
  EXPECT_THAT(saved, Not(HasSubstr(pdns_->api_key()))) << "the saved plan holds the key";
  HostRun over = Host({"plan", "config.json", "-out", "./config.json"});
  EXPECT_EQ(over.status, 1) << over.all();
  EXPECT_THAT(over.err, HasSubstr("-out ./config.json would overwrite config.json"));
  EXPECT_EQ(ReadText(dir_ / "config.json"), Config("192.0.2.1"));

  // The configuration moved: refused, and nothing created.
  WriteText(dir_ / "config.json", Config("192.0.2.1") + "\n");
  HostRun moved = Host({"apply", "first.plan"});
  EXPECT_EQ(moved.status, 1) << moved.all();
  EXPECT_THAT(moved.err, HasSubstr("has changed since the plan was made; make a new plan"));
  EXPECT_EQ(ZoneDocument(zone_).status, 404);

  // As planned: applied without a question (no terminal, no --auto-approve).
  WriteText(dir_ / "config.json", Config("192.0.2.1"));
  HostRun applied = Host({"apply", "first.plan", "--parallelism", "1"});
  ASSERT_EQ(applied.status, 0) << applied.all();
  EXPECT_THAT(applied.out, HasSubstr("3 to add"));
  EXPECT_THAT(applied.out, HasSubstr("Apply complete: 3 added"));
  EXPECT_EQ(WwwOnServer(), std::set<std::string>{"192.0.2.1"});
  // Once applied, the state moved: the same plan again is refused.
  HostRun twice = Host({"apply", "first.plan"});
  EXPECT_EQ(twice.status, 1);
  EXPECT_THAT(twice.err, HasSubstr("the state plugin-host.state.json has changed since the plan"));

  // The server moved after the plan: refused, and the server keeps what it holds.
  WriteText(dir_ / "config.json", Config("192.0.2.2"));
  ASSERT_EQ(Host({"plan", "config.json", "-out", "second.plan"}).status, 0);
  ChangeWwwOnServer("192.0.2.77");
  HostRun drifted = Host({"apply", "second.plan"});
  EXPECT_EQ(drifted.status, 1) << drifted.all();
  EXPECT_THAT(drifted.err,
              HasSubstr("the server has changed since the plan was made (powerdns_record.www: "
                        "planned update, now update to other values)"));
  EXPECT_EQ(WwwOnServer(), std::set<std::string>{"192.0.2.77"});
}

TEST_F(SavedPlansTest, RefreshOnlyTakesTheServerIntoTheStateAlone) {
  WriteText(dir_ / "config.json", Config("192.0.2.1"));
  ASSERT_EQ(Host(Unattended({"apply", "config.json"})).status, 0);
  ChangeWwwOnServer("192.0.2.88");

  HostRun plan = Host({"plan", "-refresh-only", "config.json", "--detailed-exitcode"});
  EXPECT_EQ(plan.status, 2) << plan.all();
  EXPECT_THAT(plan.out, HasSubstr("# powerdns_record.www has changed on the server\n"));
  EXPECT_THAT(plan.out, HasSubstr("+ \"192.0.2.88\""));
  EXPECT_THAT(plan.out, HasSubstr("Refresh: 1 object changed on the server, 0 gone from it."));

  HostRun applied = Host({"apply", "-refresh-only", "config.json", "--auto-approve"});
  ASSERT_EQ(applied.status, 0) << applied.all();
  EXPECT_THAT(applied.out, HasSubstr("nothing was changed on the server"));
  EXPECT_EQ(WwwOnServer(), std::set<std::string>{"192.0.2.88"});
  HostRun show = Host({"state", "show", "powerdns_record.www"});
  EXPECT_THAT(show.out, HasSubstr("records = [\"192.0.2.88\"]"));
  // The next plan puts back the configured address.
  HostRun again = Host({"plan", "config.json", "-json"});
  ASSERT_EQ(again.status, 0) << again.all();
  EXPECT_THAT(again.out, HasSubstr("\"format_version\": \"1.0\""));
  EXPECT_THAT(again.out, HasSubstr("\"address\": \"powerdns_record.www\", \"type\": "
                                   "\"powerdns_record\", \"action\": \"update\""));
  EXPECT_THAT(again.out, HasSubstr("\"summary\": {\"add\": 0, \"change\": 1"));
}

}  // namespace
}  // namespace e2e_host
