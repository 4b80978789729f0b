// Faults of a real PowerDNS, through plugin-host: the server stopped by its PID in the middle
// of an apply, and a proxy in front of it that forwards each create and loses its answer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "absl/strings/str_format.h"
#include "e2e_host/host_fixture.h"
#include "support/pdns_server.h"
#include "support/scripted_server.h"

namespace faults {
namespace {

using e2e_host::HostRun;
using support::Delivery;
using support::RecordedRequest;
using support::ScriptedResponse;
using ::testing::HasSubstr;

// HostFixture on a server of the test's own, which the test may stop.
class RealServerFaultsTest : public e2e_host::HostFixture {
 protected:
  void SetUp() override {
    auto started = support::PdnsServer::Start({});
    ASSERT_TRUE(started) << started.error().message();
    first_ = std::move(*started);
    std::string pattern =
        (std::filesystem::temp_directory_path() / "real-server-faults-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    Use(*first_, first_->url());
  }

  // plugin-host runs against `url` with the key of `server`, whose zones the fixture reads.
  void Use(const support::PdnsServer& server, const std::string& url) {
    pdns_ = &server;
    // Short waits between tries: the tries, not the waits, are what these tests count on.
    env_ = {"PDNS_SERVER_URL=" + url, "PDNS_API_KEY=" + server.api_key(), "PDNS_RETRY_DELAY_MS=10"};
  }

  // The addresses `plugin-host state list` prints.
  std::set<std::string> StateAddresses() {
    HostRun list = Host({"state", "list"});
    EXPECT_EQ(list.status, 0) << list.all();
    std::set<std::string> addresses;
    std::istringstream lines(list.out);
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty()) addresses.insert(line);
    }
    return addresses;
  }

  std::unique_ptr<support::PdnsServer> first_;
};

// Each "Error: MESSAGE\n  with ADDRESS\n" of plugin-host's standard error, by address.
std::map<std::string, std::string> ErrorsByAddress(const std::string& err) {
  std::map<std::string, std::string> errors;
  const std::string kError = "Error: ", kWith = "\n  with ";
  for (size_t at = err.find(kError); at != std::string::npos; at = err.find(kError, at + 1)) {
    const size_t with = err.find(kWith, at);
    if (with == std::string::npos) break;
    const size_t end = err.find('\n', with + kWith.size());
    errors[err.substr(with + kWith.size(), end - with - kWith.size())] =
        err.substr(at + kError.size(), with - at - kError.size());
  }
  return errors;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The server stopped during an apply of a few hundred sets: the calls in flight fail, nothing
// more starts, and the state holds exactly the sets that the server holds once it is back.
TEST_F(RealServerFaultsTest, AServerStoppedMidApplyEndsTheApplyAndTheStateHoldsWhatItHolds) {
  constexpr int kSets = 300;
  constexpr int kParallelism = 10;
  const std::string zone = support::UniqueZone("stopped");
  auto addresses = [](int i) {
    return std::set<std::string>{absl::StrFormat("192.0.2.%d", i % 250 + 1)};
  };
  e2e_host::WriteText(dir_ / "config.json", e2e_host::ManySetsConfig("z", zone, kSets, addresses));

  bool stopped = false;
  std::chrono::steady_clock::time_point stopped_at;
  HostRun apply = WithoutKey(e2e_host::RunHost(
      {"apply", "config.json", "--auto-approve", "--parallelism", std::to_string(kParallelism)},
      dir_.string(), env_, std::chrono::seconds(120), [&](const HostRun& run, pid_t) {
        if (stopped || Count(run.out, "Creation complete") < 50) return;
        ASSERT_EQ(kill(first_->pid(), SIGKILL), 0);
        stopped = true;
        stopped_at = std::chrono::steady_clock::now();
      }));
  ASSERT_TRUE(stopped) << apply.all();
  const double after_stop =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - stopped_at).count();
  std::printf("the apply ended %.1f s after the server was stopped\n", after_stop);
  ASSERT_EQ(apply.status, 1) << apply.all();

  // Only the calls under way when the server went failed, each saying so; every other one was
  // never started.
  const auto errors = ErrorsByAddress(apply.err);
  EXPECT_EQ(errors.size(), Count(apply.err, "Error: ")) << apply.err;
  EXPECT_GE(errors.size(), 1u) << apply.err;
  EXPECT_LE(errors.size(), static_cast<size_t>(kParallelism)) << apply.err;
  for (const auto& [address, message] : errors) {
    EXPECT_THAT(message, HasSubstr("the server at " + first_->url() +
                                   " is not reachable: Failed to connect"))
        << address;
  }
  const size_t not_started = Count(apply.out, ": Not started: the server is not reachable");
  EXPECT_GT(not_started, 0u) << apply.out;
  EXPECT_THAT(apply.out,
              HasSubstr(absl::StrFormat("%d failed, %d not started.", errors.size(), not_started)));

  // A second server on the database of the first: what the first had made.
  auto again = support::PdnsServer::Start({.database_of = first_.get()});
  ASSERT_TRUE(again) << again.error().message();
  Use(**again, (*again)->url());
  const auto sets = ZoneOnServer(zone);
  ASSERT_TRUE(sets) << "the zone is not on the server";
  const std::set<std::string> state = StateAddresses();
  EXPECT_TRUE(state.contains("powerdns_zone.z"));
  int in_state = 0;
  for (int i = 0; i < kSets; ++i) {
    SCOPED_TRACE(i);
    const std::string address = absl::StrFormat("powerdns_record.r%d", i);
    const std::string key = absl::StrFormat("r%d.%s A", i, zone);
    if (state.contains(address)) {
      ++in_state;
      ASSERT_TRUE(sets->contains(key)) << address << " is in the state, not on the server";
      EXPECT_EQ(sets->at(key).records, addresses(i));
    } else if (sets->contains(key)) {
      // Made, but its answer never came: its error must say that it may exist.
      EXPECT_THAT(errors.contains(address) ? errors.at(address) : "",
                  HasSubstr("whether the record set was created is unknown"))
          << address << " is on the server, not in the state, and no error says it may be";
    }
  }
  // Every set the apply reported done is there (beside those kept with an error).
  EXPECT_GE(in_state, static_cast<int>(Count(apply.out, "Creation complete")) - 1);  // the zone
  // What the state holds is what the server holds: the plan adds the rest, and changes nothing.
  HostRun plan = Host({"plan", "config.json"});
  ASSERT_EQ(plan.status, 0) << plan.all();
  EXPECT_THAT(plan.out, HasSubstr(absl::StrFormat("Plan: %d to add, 0 to change, 0 to replace, 0 "
                                                  "to destroy.",
                                                  kSets - in_state)));
}

// A proxy that forwards each create to the server and then closes the connection unanswered:
// the plugin looks the object up, finds it, and the state keeps it.
TEST_F(RealServerFaultsTest, ACreateWhoseAnswerIsLostAfterItWasMadeIsFoundAndKept) {
  support::ScriptedServer proxy;
  std::atomic<int> lost{0};
  proxy.SetHandler([&](const RecordedRequest& r) -> ScriptedResponse {
    const e2e_host::HttpAnswer answer = e2e_host::HttpSend(
        r.method, first_->url() + r.target, r.Header("X-API-Key").value_or(""), r.body);
    if (r.method == "POST" || r.method == "PATCH") {
      ++lost;
      return {.status = 0, .headers = {}, .body = "", .delivery = Delivery::kResetAtOnce};
    }
    if (answer.status == 0) return {.status = 502, .headers = {}, .body = ""};
    return {.status = static_cast<int>(answer.status),
            .headers = {{"Content-Type", "application/json"}},
            .body = answer.body};
  });
  Use(*first_, proxy.url());
  const std::string zone = support::UniqueZone("lost");
  const std::string zone_config = absl::StrFormat(
      R"("powerdns_zone.z": {"name": "%1$s", "kind": "Native", "nameservers": ["ns1.%1$s"]})",
      zone);
  const std::string record_config = absl::StrFormat(
      R"("powerdns_record.www": {"zone": "%1$s", "name": "www.%1$s", "type": "A", "ttl": 60,
        "records": ["192.0.2.7"]})",
      zone);

  struct Step {
    const char* name;
    std::string config;
    std::string kept;     // the address the lost create leaves in the state
    std::string request;  // what the error begins with
    std::string found;    // and ends with
  };
  const Step kSteps[] = {
      {"zone", zone_config, "powerdns_zone.z",
       "Error: Post \"" + proxy.url() + "/api/v1/servers/localhost/zones\": ",
       "; the zone is on the server and is kept in the state\n  with powerdns_zone.z\n"},
      {"record set", zone_config + ",\n" + record_config, "powerdns_record.www",
       "Error: Failed to create PowerDNS Record: Patch \"" + proxy.url() +
           "/api/v1/servers/localhost/zones/" + zone + "\": ",
       " (after 8 tries); the record set is on the server and is kept in the state\n  with "
       "powerdns_record.www\n"},
  };
  for (const Step& step : kSteps) {
    SCOPED_TRACE(step.name);
    const int lost_before = lost;
    e2e_host::WriteText(dir_ / "config.json", "{\"resources\": {\n" + step.config + "}}");
    HostRun apply = Host({"apply", "config.json", "--auto-approve"});
    EXPECT_EQ(apply.status, 1) << apply.all();
    EXPECT_GT(lost, lost_before) << "no create went through the proxy";
    EXPECT_EQ(Count(apply.err, "Error: "), 1u) << apply.err;
    EXPECT_THAT(apply.err, HasSubstr(step.request)) << apply.err;
    EXPECT_THAT(apply.err, HasSubstr(step.found)) << apply.err;
    EXPECT_TRUE(StateAddresses().contains(step.kept)) << "the state lost " << step.kept;
  }
  const auto sets = ZoneOnServer(zone);
  ASSERT_TRUE(sets) << "the zone is not on the server";
  ASSERT_TRUE(sets->contains("www." + zone + " A"));
  EXPECT_EQ(sets->at("www." + zone + " A").records, std::set<std::string>{"192.0.2.7"});

  // Straight to the server: the state matches it, nothing to do.
  Use(*first_, first_->url());
  HostRun plan = Host({"plan", "config.json"});
  ASSERT_EQ(plan.status, 0) << plan.all();
  EXPECT_THAT(plan.out, HasSubstr("No changes: the server matches the configuration."));
}

}  // namespace
}  // namespace faults
