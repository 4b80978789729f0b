// plugin-host's apply order and parallelism, checked against a stand-in provider that this test
// binary serves itself: PowerDNS on sqlite3 refuses concurrent changes, so only a provider
// without that limit shows what plugin-host runs side by side. The stand-in keeps zones as
// directories and record sets as files, refuses a record set whose zone does not exist and the
// delete of a zone that still holds record sets, and records how many changes ran at once.
// Zone names are folded to lower case with a final dot, as DNS compares them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "e2e_host/host_runner.h"
#include "http/transport.h"
#include "plugin/serve.h"
#include "schema/declarations.h"
#include "schema/resource_data.h"

namespace e2e_host {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kFakeDirVariable = "E2E_HOST_FAKE_DIR";

fs::path FakeDir() { return fs::path(std::getenv(kFakeDirVariable)) / "objects"; }

fs::path ZoneDir(std::string name) {
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (!name.ends_with('.')) name += '.';
  return FakeDir() / name;
}

// While the file `hold` exists in the test's directory, a record-set create waits (bounded)
// for the file `go`: the test then knows which change is running.
void WaitWhileHeld() {
  const fs::path dir = FakeDir().parent_path();
  for (int i = 0; i < 2000 && fs::exists(dir / "hold") && !fs::exists(dir / "go"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::atomic<int> in_flight{0};
std::atomic<int> most_in_flight{0};

// Brackets one change: long enough that independent changes overlap.
class Change {
 public:
  Change() {
    int now = ++in_flight;
    int most = most_in_flight.load();
    while (now > most && !most_in_flight.compare_exchange_weak(most, now)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
  }
  ~Change() {
    --in_flight;
    std::ofstream(FakeDir().parent_path() / "most_in_flight") << most_in_flight.load();
  }
};

constexpr schema::Key<std::string> kName{"name"};
constexpr schema::Key<std::string> kZone{"zone"};
constexpr schema::Key<int64_t> kTTL{"ttl"};
constexpr schema::Key<schema::StringSet> kNameservers{"nameservers"};

schema::Resource FakeZone() {
  schema::Resource r;
  r.attributes = {schema::Declare(kName, {.required = true, .force_new = true}),
                  schema::Declare(kNameservers, {.force_new = true})};
  r.create = [](schema::ResourceData& d, const schema::Meta&) -> base::Status {
    Change change;
    std::string name = d.Get(kName);
    if (name.starts_with("fail")) return base::Fail("the fake refuses zone " + name);
    if (name.starts_with("gone")) {
      return base::Fail(absl::StrFormat("the server at http://127.0.0.1:9 is not reachable: %s",
                                        http::kUnreachableNote));
    }
    if (mkdir(ZoneDir(name).c_str(), 0755) != 0) return base::Fail("cannot make zone " + name);
    d.SetId(name);
    return base::Ok();
  };
  r.read = [](schema::ResourceData&, const schema::Meta&) { return base::Ok(); };
  r.del = [](schema::ResourceData& d, const schema::Meta&) -> base::Status {
    Change change;
    if (rmdir(ZoneDir(d.Id()).c_str()) != 0) {
      return base::Fail("zone " + d.Id() + " still holds record sets");
    }
    return base::Ok();
  };
  r.exists = [](schema::ResourceData& d, const schema::Meta&) -> base::Result<bool> {
    return fs::exists(ZoneDir(d.Id()));
  };
  r.importer = schema::ImportPassthrough();
  return r;
}

schema::Resource FakeRecord() {
  schema::Resource r;
  r.attributes = {schema::Declare(kZone, {.required = true, .force_new = true}),
                  schema::Declare(kName, {.required = true, .force_new = true}),
                  schema::Declare(kTTL, {.required = true, .force_new = true})};
  r.create = [](schema::ResourceData& d, const schema::Meta&) -> base::Status {
    WaitWhileHeld();
    Change change;
    fs::path zone = ZoneDir(d.Get(kZone));
    if (!fs::exists(zone)) return base::Fail("zone " + d.Get(kZone) + " does not exist");
    std::ofstream(zone / d.Get(kName)) << d.Get(kTTL);
    d.SetId(d.Get(kName));
    return base::Ok();
  };
  r.read = [](schema::ResourceData&, const schema::Meta&) { return base::Ok(); };
  r.del = [](schema::ResourceData& d, const schema::Meta&) -> base::Status {
    Change change;
    // Slower than a zone's delete: one that does not wait for it finds the set still there.
    if (d.Id().starts_with("late")) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    fs::remove(ZoneDir(d.Get(kZone)) / d.Id());
    return base::Ok();
  };
  r.exists = [](schema::ResourceData& d, const schema::Meta&) -> base::Result<bool> {
    return fs::exists(ZoneDir(d.Get(kZone)) / d.Id());
  };
  return r;
}

schema::Provider FakeProvider() {
  schema::Provider p;
  p.resources = {{"powerdns_zone", FakeZone()}, {"powerdns_record", FakeRecord()}};
  p.configure = [](schema::ResourceData&) -> base::Result<schema::Meta> {
    return schema::Meta::Of(std::make_shared<const int>(0));
  };
  return p;
}

// Launched by plugin-host (cookie and directory set), the binary is the plugin and never
// reaches main(), so nothing of GoogleTest touches the handshake on standard output.
const bool kServedAsPlugin = [] {
  if (std::getenv(kFakeDirVariable) == nullptr ||
      std::getenv("VN_PLUGIN_MAGIC_COOKIE") == nullptr) {
    return false;
  }
  std::_Exit(plugin::Serve(FakeProvider));
}();

class SchedulingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "e2e-host-fake-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    fs::create_directory(dir_ / "objects");
  }
  void TearDown() override { fs::remove_all(dir_); }

  HostRun Host(std::vector<std::string> args,
               const std::function<void(const HostRun&, pid_t)>& on_output = {}) {
    args.insert(args.begin(), {"--plugin", fs::read_symlink("/proc/self/exe").string()});
    return RunHost(args, dir_.string(), {std::string(kFakeDirVariable) + "=" + dir_.string()},
                   std::chrono::seconds(120), on_output);
  }

  int MostInFlight() { return std::stoi(ReadText(dir_ / "most_in_flight")); }

  // `zones` zones named z0.example. ..., each with `records` record sets.
  void WriteConfig(int zones, int records, const std::string& nameserver = "ns1") {
    std::string resources;
    for (int z = 0; z < zones; ++z) {
      std::string zone = absl::StrFormat("z%d.example.", z);
      resources +=
          absl::StrFormat(R"(%s"powerdns_zone.z%d": {"name": "%s", "nameservers": ["%s.%s"]})",
                          resources.empty() ? "" : ",\n", z, zone, nameserver, zone);
      for (int r = 0; r < records; ++r) {
        resources += absl::StrFormat(
            R"(,
"powerdns_record.z%d_r%d": {"zone": "%s", "name": "r%d.%s", "ttl": 60})",
            z, r, zone, r, zone);
      }
    }
    WriteText(dir_ / "config.json", "{\"resources\": {\n" + resources + "}}");
  }

  fs::path dir_;
};

TEST_F(SchedulingTest, RecordsWaitForTheirZoneAndGoBeforeIt) {
  struct Case {
    int parallelism;
    int least, most;  // changes at once
  };
  for (const Case& c : {Case{1, 1, 1}, Case{10, 3, 10}}) {
    SCOPED_TRACE(absl::StrFormat("--parallelism %d", c.parallelism));
    WriteConfig(3, 4);
    std::string n = std::to_string(c.parallelism);
    HostRun apply = Host({"apply", "config.json", "--auto-approve", "--parallelism", n});
    ASSERT_EQ(apply.status, 0) << apply.all();
    EXPECT_THAT(apply.out, HasSubstr("Apply complete: 15 added"));
    EXPECT_GE(MostInFlight(), c.least);
    EXPECT_LE(MostInFlight(), c.most);

    HostRun destroy = Host({"destroy", "--auto-approve", "--parallelism", n});
    ASSERT_EQ(destroy.status, 0) << destroy.all();
    EXPECT_THAT(destroy.out, HasSubstr("Destroy complete: 15 destroyed."));
    EXPECT_TRUE(fs::is_empty(dir_ / "objects"));
  }
}

TEST_F(SchedulingTest, APlanWithoutChangesIsThreeLinesHoweverManyObjects) {
  WriteConfig(1, 40);
  HostRun apply = Host({"apply", "config.json", "--auto-approve"});
  ASSERT_EQ(apply.status, 0) << apply.all();
  HostRun plan = Host({"plan", "config.json"});
  ASSERT_EQ(plan.status, 0) << plan.all();
  EXPECT_EQ(plan.out,
            "\n41 objects unchanged.\n"
            "No changes: the server matches the configuration.\n"
            "Plan: 0 to add, 0 to change, 0 to replace, 0 to destroy.\n");
}

// The zone is named as DNS compares names: in any letter case, with or without the final dot.
// Listed first, the records would run first at --parallelism 1; their slow deletes, side by
// side with the zone's, would end after it.
TEST_F(SchedulingTest, RecordsFindTheirZoneInAnySpelling) {
  WriteText(dir_ / "config.json", R"({"resources": {
    "powerdns_record.a": {"zone": "z.EXAMPLE", "name": "late-a.z.example.", "ttl": 60},
    "powerdns_record.b": {"zone": "z.example.", "name": "late-b.z.example.", "ttl": 60},
    "powerdns_zone.z": {"name": "Z.Example."}
  }})");
  HostRun apply = Host({"apply", "config.json", "--auto-approve", "--parallelism", "1"});
  ASSERT_EQ(apply.status, 0) << apply.all();
  EXPECT_THAT(apply.out, HasSubstr("Apply complete: 3 added"));

  HostRun destroy = Host({"destroy", "--auto-approve", "--parallelism", "10"});
  ASSERT_EQ(destroy.status, 0) << destroy.all();
  EXPECT_THAT(destroy.out, HasSubstr("Destroy complete: 3 destroyed."));
  EXPECT_TRUE(fs::is_empty(dir_ / "objects"));
}

// After Ctrl-C no new change starts; the running one finishes and the state keeps it.
TEST_F(SchedulingTest, AnInterruptStartsNoNewChange) {
  WriteConfig(1, 4);
  WriteText(dir_ / "hold", "");  // the first record set waits until the interrupt is seen
  bool signalled = false, released = false;
  auto interrupt = [&](const HostRun& run, pid_t pid) {
    if (!signalled && run.out.find("powerdns_record.z0_r0: Creating...") != std::string::npos) {
      signalled = kill(pid, SIGINT) == 0;
    }
    if (signalled && !released && run.err.find("plugin-host: interrupted") != std::string::npos) {
      WriteText(dir_ / "go", "");
      released = true;
    }
  };
  HostRun apply = Host({"apply", "config.json", "--auto-approve", "--parallelism", "1"}, interrupt);
  ASSERT_TRUE(signalled) << apply.all();
  EXPECT_EQ(apply.status, 1) << apply.all();
  EXPECT_THAT(apply.out, HasSubstr("powerdns_record.z0_r0: Creation complete"));
  for (int r = 1; r < 4; ++r) {
    EXPECT_THAT(apply.out,
                HasSubstr(absl::StrFormat("powerdns_record.z0_r%d: Not started: interrupted", r)));
    EXPECT_FALSE(fs::exists(dir_ / absl::StrFormat("objects/z0.example./r%d.z0.example.", r)));
  }
  EXPECT_THAT(apply.out, HasSubstr("Apply incomplete: 2 added, 0 changed, 0 replaced, 0 "
                                   "destroyed; 0 failed, 3 not started."));
  EXPECT_TRUE(fs::exists(dir_ / "objects/z0.example./r0.z0.example."));
  std::string state = ReadText(dir_ / "plugin-host.state.json");
  EXPECT_THAT(state, HasSubstr("\"powerdns_record.z0_r0\""));
  EXPECT_THAT(state, Not(HasSubstr("\"powerdns_record.z0_r1\"")));
}

TEST_F(SchedulingTest, ReplacingAZoneMakesItsRecordSetsAgain) {
  WriteConfig(1, 2);
  ASSERT_EQ(Host({"apply", "config.json", "--auto-approve"}).status, 0);
  WriteConfig(1, 2, "ns2");  // a force-new change of the zone
  HostRun apply = Host({"apply", "config.json", "--auto-approve"});
  ASSERT_EQ(apply.status, 0) << apply.all();
  EXPECT_THAT(apply.out, HasSubstr("# powerdns_record.z0_r1 must be replaced (destroyed, then "
                                   "created) because powerdns_zone.z0 is replaced"));
  EXPECT_THAT(apply.out, HasSubstr("Plan: 0 to add, 0 to change, 3 to replace, 0 to destroy."));
  EXPECT_TRUE(fs::exists(dir_ / "objects/z0.example./r1.z0.example."));
}

TEST_F(SchedulingTest, AFailedZoneSkipsItsRecordSetsAndTheStateKeepsTheRest) {
  WriteText(dir_ / "config.json", R"({"resources": {
    "powerdns_zone.good": {"name": "good.example."},
    "powerdns_record.good": {"zone": "good.example.", "name": "a.good.example.", "ttl": 60},
    "powerdns_zone.bad": {"name": "fail.example."},
    "powerdns_record.bad": {"zone": "fail.example.", "name": "a.fail.example.", "ttl": 60}
  }})");
  HostRun apply = Host({"apply", "config.json", "--auto-approve"});
  EXPECT_EQ(apply.status, 1);
  EXPECT_THAT(apply.err, HasSubstr("Error: the fake refuses zone fail.example.\n"
                                   "  with powerdns_zone.bad"));
  EXPECT_THAT(apply.out,
              HasSubstr("powerdns_record.bad: Not started: powerdns_zone.bad did not complete"));
  EXPECT_THAT(apply.out, HasSubstr("Apply incomplete: 2 added, 0 changed, 0 replaced, 0 destroyed; "
                                   "1 failed, 1 not started."));
  std::string state = ReadText(dir_ / "plugin-host.state.json");
  EXPECT_THAT(state, HasSubstr("\"powerdns_record.good\""));
  EXPECT_THAT(state, Not(HasSubstr("\"powerdns_zone.bad\"")));

  // The next plan picks up where the failed apply stopped.
  HostRun plan = Host({"plan", "config.json"});
  EXPECT_THAT(plan.out, HasSubstr("2 objects unchanged."));
  EXPECT_THAT(plan.out, Not(HasSubstr("powerdns_record.good")));
  EXPECT_THAT(plan.out, HasSubstr("Plan: 2 to add, 0 to change, 0 to replace, 0 to destroy."));
}

// The plugin fails every call at once while the server does not answer: nothing more starts.
TEST_F(SchedulingTest, AnUnreachableServerStartsNoNewChange) {
  WriteText(dir_ / "config.json", R"({"resources": {
    "powerdns_zone.a": {"name": "gone.example."},
    "powerdns_zone.b": {"name": "b.example."},
    "powerdns_zone.c": {"name": "c.example."}
  }})");
  HostRun apply = Host({"apply", "config.json", "--auto-approve", "--parallelism", "1"});
  EXPECT_EQ(apply.status, 1) << apply.all();
  EXPECT_THAT(apply.err, HasSubstr("is not reachable"));
  for (const char* zone : {"b", "c"}) {
    EXPECT_THAT(apply.out,
                HasSubstr(absl::StrFormat(
                    "powerdns_zone.%s: Not started: the server is not reachable", zone)));
  }
  EXPECT_THAT(apply.out, HasSubstr("Apply incomplete: 0 added, 0 changed, 0 replaced, 0 "
                                   "destroyed; 1 failed, 2 not started."));
  EXPECT_TRUE(fs::is_empty(dir_ / "objects"));
}

}  // namespace
}  // namespace e2e_host
