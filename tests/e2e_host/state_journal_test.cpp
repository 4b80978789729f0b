// plugin-host killed in the middle of an apply against the real server: what it had recorded
// is in the state the next command reads.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <simdjson.h>

#include <set>
#include <string>

#include "absl/strings/str_format.h"
#include "e2e_host/host_fixture.h"
#include "e2e_host/host_runner.h"
#include "support/pdns_server.h"
#include "support/unique_zone.h"

namespace e2e_host {
namespace {

constexpr int kSets = 1000;
constexpr int kParallelism = 10;

class StateJournalTest : public HostFixture {};

// The addresses of the state file's objects.
std::set<std::string> StateAddresses(const std::filesystem::path& path) {
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  simdjson::dom::object resources;
  std::set<std::string> out;
  if (parser.load(path.string()).get(root) != simdjson::SUCCESS ||
      root["resources"].get(resources) != simdjson::SUCCESS) {
    ADD_FAILURE() << "no state file at " << path;
    return out;
  }
  for (auto [address, body] : resources) out.emplace(address);
  return out;
}

TEST_F(StateJournalTest, AKillMidApplyLosesNoFinishedCreate) {
  const std::string zone = UniqueZone("journal");
  std::string config = absl::StrFormat(
      R"({"resources": {"powerdns_zone.z": {"name": "%s", "kind": "Native", "nameservers": ["ns1.example."]})",
      zone);
  for (int i = 0; i < kSets; ++i) {
    config += absl::StrFormat(
        R"(, "powerdns_record.r%d": {"zone": "%s", "name": "r%d.%s", "type": "A", "ttl": 60, "records": ["192.0.2.1"]})",
        i, zone, i, zone);
  }
  config += "}}";
  WriteText(dir_ / "config.json", config);

  // SIGKILL once a third of the sets are done: nothing of plugin-host's own runs after it.
  std::set<std::string> completed;
  bool killed = false;
  auto kill_midway = [&](const HostRun& run, pid_t pid) {
    if (killed) return;
    size_t count = 0;
    for (size_t pos = 0; (pos = run.out.find(": Creation complete", pos)) != std::string::npos;
         ++pos) {
      ++count;
    }
    if (count >= kSets / 3) killed = kill(pid, SIGKILL) == 0;
  };
  HostRun apply = RunHost(
      {"apply", "config.json", "--auto-approve", "--parallelism", std::to_string(kParallelism)},
      dir_.string(), env_, std::chrono::seconds(600), kill_midway);
  ASSERT_TRUE(killed) << apply.all();
  ASSERT_EQ(apply.status, -1) << apply.all();
  for (size_t start = 0, end;
       (end = apply.out.find(": Creation complete", start)) != std::string::npos; start = end + 1) {
    size_t line = apply.out.rfind('\n', end);
    completed.insert(apply.out.substr(line == std::string::npos ? 0 : line + 1,
                                      end - (line == std::string::npos ? 0 : line + 1)));
  }
  ASSERT_GE(completed.size(), static_cast<size_t>(kSets / 3));

  // The next command starts from the state and its journal, and folds them into one file.
  HostRun show = Host({"show"});
  ASSERT_EQ(show.status, 0) << show.all();
  for (const std::string& address : completed) {
    EXPECT_THAT(show.out, ::testing::HasSubstr("# " + address + "\n")) << address;
  }
  HostRun refresh = Host({"refresh"});
  ASSERT_EQ(refresh.status, 0) << refresh.all();
  EXPECT_FALSE(std::filesystem::exists(dir_ / "plugin-host.state.json.journal"));
  std::set<std::string> state = StateAddresses(dir_ / "plugin-host.state.json");
  for (const std::string& address : completed) {
    EXPECT_TRUE(state.contains(address)) << address << " was created but is not in the state";
  }

  // Of the sets on the server, only those in flight at the kill may be missing from the state.
  auto sets = ZoneOnServer(zone);
  ASSERT_TRUE(sets);
  int missing = 0;
  for (int i = 0; i < kSets; ++i) {
    bool on_server = sets->contains(absl::StrFormat("r%d.%s A", i, zone));
    bool in_state = state.contains(absl::StrFormat("powerdns_record.r%d", i));
    if (in_state) {
      EXPECT_TRUE(on_server) << "powerdns_record.r" << i;
    }
    if (on_server && !in_state) ++missing;
  }
  EXPECT_LE(missing, kParallelism);
}

}  // namespace
}  // namespace e2e_host
