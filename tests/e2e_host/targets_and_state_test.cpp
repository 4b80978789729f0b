// -target, -replace, the state commands and the state lock against the real server.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "absl/strings/str_format.h"
#include "e2e_host/host_fixture.h"
#include "e2e_host/host_runner.h"

namespace e2e_host {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class TargetsAndStateTest : public HostFixture {
 protected:
  std::string Config(const std::string& www = "www") {
    return absl::StrFormat(R"({"resources": {
    "powerdns_zone.z": {"name": "%1$s", "kind": "Native", "nameservers": ["ns1.%1$s"]},
    "powerdns_record.%2$s": {"zone": "%1$s", "name": "www.%1$s", "type": "A", "ttl": 300,
                             "records": ["192.0.2.1"]},
    "powerdns_record.mail": {"zone": "%1$s", "name": "mail.%1$s", "type": "A", "ttl": 300,
                             "records": ["192.0.2.25"]}}})",
                           zone_, www);
  }
  bool OnServer(const std::string& set) {
    auto sets = ZoneOnServer(zone_);
    return sets && sets->contains(set + "." + zone_ + " A");
  }
  void TearDown() override {
    Host(Unattended({"destroy", "config.json"}));
    HostFixture::TearDown();
  }

  const std::string zone_ = UniqueZone("targets");
};

TEST_F(TargetsAndStateTest, TargetsReplaceAndStateCommands) {
  WriteText(dir_ / "config.json", Config());
  // A record set brings its zone, and nothing else.
  HostRun targeted = Host(Unattended({"apply", "config.json", "-target", "powerdns_record.www"}));
  ASSERT_EQ(targeted.status, 0) << targeted.all();
  EXPECT_THAT(targeted.out, HasSubstr("Apply complete: 2 added"));
  EXPECT_TRUE(OnServer("www"));
  EXPECT_FALSE(OnServer("mail"));
  EXPECT_EQ(Host({"state", "list"}).out, "powerdns_record.www\npowerdns_zone.z\n");

  HostRun replaced = Host(Unattended({"apply", "config.json", "-target", "powerdns_record.www",
                                      "-replace", "powerdns_record.www"}));
  ASSERT_EQ(replaced.status, 0) << replaced.all();
  EXPECT_THAT(replaced.out, HasSubstr("# powerdns_record.www must be replaced (destroyed, then "
                                      "created) as -replace asks"));
  EXPECT_THAT(replaced.out, HasSubstr("Apply complete: 0 added, 0 changed, 1 replaced"));
  EXPECT_TRUE(OnServer("www"));

  // A zone alone would take its record sets from under the state: refused, nothing destroyed.
  HostRun zone_alone = Host(Unattended({"destroy", "-target", "powerdns_zone.z"}));
  EXPECT_EQ(zone_alone.status, 1) << zone_alone.all();
  EXPECT_THAT(zone_alone.err, HasSubstr("give -target powerdns_record.www too"));
  EXPECT_TRUE(OnServer("www"));

  // State commands touch the state alone.
  HostRun mv = Host({"state", "mv", "powerdns_record.www", "powerdns_record.web"});
  ASSERT_EQ(mv.status, 0) << mv.all();
  WriteText(dir_ / "config.json", Config("web"));
  HostRun plan = Host({"plan", "config.json", "-target", "powerdns_record.web"});
  ASSERT_EQ(plan.status, 0) << plan.all();
  EXPECT_THAT(plan.out, HasSubstr("Plan: 0 to add, 0 to change, 0 to replace, 0 to destroy."));
  HostRun rm = Host({"state", "rm", "powerdns_record.web"});
  ASSERT_EQ(rm.status, 0) << rm.all();
  EXPECT_THAT(rm.out, HasSubstr("the object stays on the server"));
  EXPECT_TRUE(OnServer("www"));
  EXPECT_EQ(Host({"state", "list"}).out, "powerdns_zone.z\n");
}

TEST_F(TargetsAndStateTest, ASecondWriterWaitsForTheLockOrNamesItsHolder) {
  WriteText(dir_ / "config.json", Config());
  const std::string lock_path = (dir_ / "plugin-host.state.json.lock").string();
  int fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  ASSERT_EQ(fcntl(fd, F_SETLK, &lock), 0);

  const std::string holder = absl::StrFormat("(pid %d)", getpid());
  for (const std::vector<std::string>& args :
       {Unattended({"apply", "config.json"}), {"state", "rm", "powerdns_zone.z"}}) {
    HostRun refused = Host(args);
    EXPECT_EQ(refused.status, 1) << refused.all();
    EXPECT_THAT(refused.err, HasSubstr("plugin-host.state.json is locked by another plugin-host "
                                       "run " +
                                       holder));
  }
  EXPECT_EQ(ZoneDocument(zone_).status, 404) << "a refused apply reached the server";

  // Released while the second run waits: it goes ahead.
  std::thread release([fd] {
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    close(fd);
  });
  HostRun waited = Host(Unattended({"apply", "config.json", "--lock-timeout", "20s"}));
  release.join();
  ASSERT_EQ(waited.status, 0) << waited.all();
  EXPECT_THAT(waited.out, HasSubstr("Apply complete: 3 added"));
  EXPECT_TRUE(OnServer("mail"));
}

}  // namespace
}  // namespace e2e_host
