// The refresh of one record set as the zone grows, against the real PowerDNS server (started by
// scripts/pdns): zones of 1,000, 10,000 and 100,000 record sets, each refresh beside the direct
// filtered GET of the same set sent by this process with libcurl. The refresh must cost the same
// in every zone, and little more than the request it makes.
//
//   scripts/bench zones      (or: build-bench/bench/zones_bench)
//   PDNS_VERSION=5.1 scripts/bench zones     against another release (4.7, 4.9, 5.1)
//
// BM_RefreshBesideDirectGet/N: a ReadResource of one A record set in the zone of N sets (its
// existence test and read share one filtered GET, after a search for the set's disabled records
// on a release before 5.0) and, in turn with it, one direct filtered GET
// .../zones/Z?rrset_name=...&rrset_type=A. BM_HostRefresh1000: `plugin-host refresh` of a
// state of 1,000 record sets of the 100,000-set zone at parallelism 10, launch included, beside
// BM_DirectParallelGets: the 2,000 GETs of that refresh sent by this process, ten at a time.
// Counters: plugin_cpu_us is the plugin's CPU time per refresh, direct_ms the median direct GET,
// x_direct the median refresh over it, answer_bytes the size of the direct answer.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/json_write.h"
#include "bench/bench_support.h"
#include "http/transport.h"
#include "support/pdns_server.h"

extern char** environ;

namespace {

constexpr int kSizes[] = {1'000, 10'000, 100'000};
constexpr int kHostRefreshSets = 1'000;
// The server refuses request bodies over 2 MB: zones are loaded in pieces below that.
constexpr size_t kBodyLimit = 1'800'000;

// The release the server runs: PDNS_VERSION=4.7 (the default), 4.9 or 5.1.
support::Version pdnsVersion() {
  const char* asked = std::getenv("PDNS_VERSION");
  if (asked == nullptr || *asked == '\0') return support::Version::k4_7;
  for (support::Version v : support::kEveryVersion) {
    if (std::string_view(asked) == support::VersionName(v)) return v;
  }
  std::fprintf(stderr, "PDNS_VERSION=%s is none of 4.7, 4.9, 5.1: 4.7\n", asked);
  return support::Version::k4_7;
}

const support::PdnsServer* pdns() {
  static const support::PdnsServer* server = [] {
    auto shared = support::PdnsServer::Shared({.version = pdnsVersion()});
    if (!shared) std::fprintf(stderr, "PowerDNS: %s\n", shared.error().message().c_str());
    return shared ? *shared : nullptr;
  }();
  return server;
}

std::string zoneName(int rrsets) { return "z" + std::to_string(rrsets) + ".bench.example."; }
std::string hostName(int i, const std::string& zone) {
  return absl::StrFormat("host%06d.%s", i, zone);
}
std::string zonesUrl() { return pdns()->url() + "/api/v1/servers/localhost/zones"; }

http::Headers apiHeaders() {
  return {{"X-API-Key", pdns()->api_key()},
          {"Accept", "application/json"},
          {"Content-Type", "application/json"}};
}

// Record set i: types A, A, AAAA, TXT, MX in turn; its type and its one record's content.
std::pair<std::string, std::string> recordSet(int i, const std::string& zone) {
  switch (i % 5) {
    case 0:
    case 1:
      return {"A", absl::StrFormat("192.0.%d.%d", (i >> 8) & 255, i & 255)};
    case 2:
      return {"AAAA", absl::StrFormat("2001:db8::%x:%x", i >> 16, i & 0xffff)};
    case 3:
      return {"TXT", absl::StrFormat("\"v=spf1 ip4:192.0.2.%d -all\"", i & 255)};
    default:
      return {"MX", "10 mx1." + zone};
  }
}

std::string jsonString(std::string_view text) {
  std::string out;
  base::AppendJsonString(out, text);
  return out;
}

// The zone of `rrsets` sets, made afresh: the first sets as a zone file in the create request,
// the rest in PATCH requests.
bool loadZone(int rrsets) {
  http::Transport transport({});
  const std::string zone = zoneName(rrsets);
  (void)transport.Send(
      {.method = "DELETE", .url = zonesUrl() + "/" + zone, .headers = apiHeaders(), .body = {}});
  std::string file = absl::StrFormat(
      "%s 3600 IN SOA ns1.%s hostmaster.%s 1 10800 3600 604800 3600\n%s 3600 IN NS ns1.%s\n", zone,
      zone, zone, zone, zone);
  int i = 0;
  for (; i < rrsets && file.size() < kBodyLimit; ++i) {
    auto [type, content] = recordSet(i, zone);
    absl::StrAppendFormat(&file, "%s 3600 IN %s %s\n", hostName(i, zone), type, content);
  }
  auto created =
      transport.Send({.method = "POST",
                      .url = zonesUrl(),
                      .headers = apiHeaders(),
                      .body = absl::StrFormat(R"({"name":"%s","kind":"Native","zone":%s})", zone,
                                              jsonString(file))});
  if (!created || created->status != 201) {
    std::fprintf(
        stderr, "loading %s: the create was refused (%ld %s)\n", zone.c_str(),
        created ? created->status : 0L,
        created ? created->body.substr(0, 200).c_str() : created.error().message().c_str());
    return false;
  }
  while (i < rrsets) {
    std::string patch = R"({"rrsets":[)";
    for (bool first = true; i < rrsets && patch.size() < kBodyLimit; ++i, first = false) {
      auto [type, content] = recordSet(i, zone);
      absl::StrAppendFormat(
          &patch,
          R"(%s{"name":"%s","type":"%s","ttl":3600,"changetype":"REPLACE","records":[{"content":%s,"disabled":false}]})",
          first ? "" : ",", hostName(i, zone), type, jsonString(content));
    }
    patch += "]}";
    auto patched = transport.Send({.method = "PATCH",
                                   .url = zonesUrl() + "/" + zone,
                                   .headers = apiHeaders(),
                                   .body = patch});
    if (!patched || patched->status != 204) {
      std::fprintf(
          stderr, "loading %s: a PATCH was refused (%ld %s)\n", zone.c_str(),
          patched ? patched->status : 0L,
          patched ? patched->body.substr(0, 200).c_str() : patched.error().message().c_str());
      return false;
    }
  }
  return true;
}

bool zonesReady() {
  static const bool ready = [] {
    if (pdns() == nullptr) return false;
    const auto start = std::chrono::steady_clock::now();
    for (int rrsets : kSizes) {
      if (!loadZone(rrsets)) return false;
    }
    std::fprintf(stderr, "zones loaded in %.1f s\n",
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    return true;
  }();
  return ready;
}

bool pluginReady() {
  static const bool ready = zonesReady() && bench::Plugin::Get().ok() &&
                            bench::Plugin::Get().Configure(pdns()->url(), pdns()->api_key());
  return ready;
}

// An A record set in the middle of the zone.
int middleIndex(int rrsets) { return rrsets / 2 - (rrsets / 2) % 5; }

// The medians of each zone's refreshes and direct GETs, for the lines after the ratios.
std::map<int, std::pair<double, double>>& medians() {
  static auto* m = new std::map<int, std::pair<double, double>>();
  return *m;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

// A refresh through the plugin and the direct filtered GET of the same set, in turn (the order
// alternating), each timed: drift on a busy machine touches both alike. The benchmark's time is
// the refresh's; direct_ms and x_direct are medians.
void BM_RefreshBesideDirectGet(benchmark::State& state) {
  const int rrsets = static_cast<int>(state.range(0));
  if (!pluginReady()) {
    state.SkipWithError("PowerDNS or the plugin could not be set up");
    return;
  }
  bench::Plugin& plugin = bench::Plugin::Get();
  const int index = middleIndex(rrsets);
  const std::string zone = zoneName(rrsets);
  vnplugin5::ReadResource::Request req;
  req.set_type_name("powerdns_record");
  req.mutable_current_state()->set_msgpack(
      bench::RecordState(zone, index, recordSet(index, zone).second));
  auto refresh = [&] {
    vnplugin5::ReadResource::Response resp;
    return plugin.Call(&vnplugin5::Provider::Stub::ReadResource, req, &resp) &&
           resp.diagnostics_size() == 0 && resp.has_new_state() &&
           resp.new_state().msgpack() != e2e::kNull;
  };
  http::Transport transport({});
  const http::Request request{
      .method = "GET",
      .url = zonesUrl() + "/" + zone + "?rrset_name=" + hostName(index, zone) + "&rrset_type=A",
      .headers = {{"X-API-Key", pdns()->api_key()}, {"Accept", "application/json"}},
      .body = std::nullopt};
  size_t bytes = 0;
  auto direct = [&] {
    auto response = transport.Send(request);
    if (response) bytes = response->body.size();
    return response && response->status == 200;
  };
  using Clock = std::chrono::steady_clock;
  auto timed = [](auto&& fn, double& ms) {
    const auto start = Clock::now();
    const bool ok = fn();
    ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    return ok;
  };
  std::vector<double> refresh_ms, direct_ms;
  bool refresh_first = true;
  const bench::Plugin::CpuMeter cpu(plugin);
  for (auto _ : state) {
    double r = 0, d = 0;
    const bool ok = refresh_first ? timed(refresh, r) && timed(direct, d)
                                  : timed(direct, d) && timed(refresh, r);
    if (!ok) {
      state.SkipWithError("a refresh or a direct GET failed, or the set was not found");
      break;
    }
    refresh_first = !refresh_first;
    refresh_ms.push_back(r);
    direct_ms.push_back(d);
    state.SetIterationTime(r / 1e3);
  }
  cpu.Report(state);
  const double rm = median(refresh_ms), dm = median(direct_ms);
  state.counters["direct_ms"] = dm;
  state.counters["x_direct"] = dm > 0 ? rm / dm : 0;
  state.counters["answer_bytes"] = static_cast<double>(bytes);
  medians()[rrsets] = {rm, dm};
}

// The state plugin-host refreshes: kHostRefreshSets A record sets of the largest zone.
std::string hostState() {
  const int rrsets = kSizes[std::size(kSizes) - 1];
  const std::string zone = zoneName(rrsets);
  std::string out = R"({"version": 1, "resources": {)";
  for (int n = 0, i = 0; n < kHostRefreshSets; ++n, i += 5) {
    const std::string name = hostName(i, zone);
    absl::StrAppendFormat(
        &out,
        R"(%s"powerdns_record.r%d": {"type": "powerdns_record", "schema_version": 0, "private": "null", )"
        R"("attributes": {"id": "%s:::A", "name": "%s", "records": ["%s"], "set_ptr": false, )"
        R"("ttl": 3600, "type": "A", "zone": "%s"}})",
        n == 0 ? "" : ", ", n, name, name, recordSet(i, zone).second, zone);
  }
  return out + "}}";
}

// Runs `plugin-host --state FILE --parallelism 10 refresh` with the server in PDNS_ variables;
// its output goes to /dev/null. True on exit status 0.
bool runHostRefresh(const std::string& state_path) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view entry(*e);
    if (!entry.starts_with("PDNS_")) env.emplace_back(entry);
  }
  env.push_back("PDNS_SERVER_URL=" + pdns()->url());
  env.push_back("PDNS_API_KEY=" + pdns()->api_key());
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = {PLUGIN_HOST,       "--state",       state_path, "--plugin",
                                   PLUGIN_EXECUTABLE, "--parallelism", "10",       "refresh"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, PLUGIN_HOST, &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_HostRefresh1000(benchmark::State& state) {
  if (!zonesReady()) {
    state.SkipWithError("PowerDNS could not be set up");
    return;
  }
  const std::string dir =
      std::filesystem::temp_directory_path() / ("zones-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = dir + "/state.json";
  const std::string initial = hostState();
  for (auto _ : state) {
    state.PauseTiming();
    std::ofstream(path, std::ios::trunc) << initial;
    state.ResumeTiming();
    if (!runHostRefresh(path)) {
      state.SkipWithError("plugin-host refresh failed");
      break;
    }
  }
  // Every object must still be there after the refresh.
  std::ifstream saved(path);
  const std::string text((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
  size_t objects = 0;
  for (size_t at = text.find("\"powerdns_record.r"); at != std::string::npos;
       at = text.find("\"powerdns_record.r", at + 1)) {
    ++objects;
  }
  state.counters["objects_kept"] = static_cast<double>(objects);
  std::filesystem::remove_all(dir);
}

// The requests of that refresh sent by this process: two filtered GETs for each of the 1,000
// sets, ten at a time. What the server alone takes for them.
void BM_DirectParallelGets(benchmark::State& state) {
  if (!zonesReady()) {
    state.SkipWithError("PowerDNS could not be set up");
    return;
  }
  http::Transport transport({});
  const std::string zone = zoneName(kSizes[std::size(kSizes) - 1]);
  std::atomic<int> failed{0};
  for (auto _ : state) {
    std::atomic<int> next{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 10; ++t) {
      threads.emplace_back([&] {
        for (int n = next++; n < 2 * kHostRefreshSets; n = next++) {
          auto response = transport.Send(
              {.method = "GET",
               .url = zonesUrl() + "/" + zone + "?rrset_name=" + hostName(n / 2 * 5, zone) +
                      "&rrset_type=A",
               .headers = {{"X-API-Key", pdns()->api_key()}, {"Accept", "application/json"}},
               .body = std::nullopt});
          if (!response || response->status != 200) ++failed;
        }
      });
    }
    for (auto& t : threads) t.join();
  }
  state.counters["failed"] = failed.load();
}

BENCHMARK(BM_RefreshBesideDirectGet)
    ->Arg(1'000)
    ->Arg(10'000)
    ->Arg(100'000)
    ->UseManualTime()
    ->MinTime(3.0)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DirectParallelGets)->UseRealTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostRefresh1000)->UseRealTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  std::vector<bench::Ratio> ratios;
  ratios.push_back({"plugin-host refresh of 1,000 sets / their 2,000 GETs sent directly",
                    "BM_HostRefresh1000/iterations:3/real_time",
                    {{"BM_DirectParallelGets/iterations:3/real_time", 1}},
                    0});
  const int status = bench::RunWithRatios(argc, argv, ratios);
  // Medians of the alternating runs, so not a ratio of two benchmarks' times.
  for (const auto& [rrsets, m] : medians()) {
    if (m.second <= 0) continue;
    std::printf("%-62s %8.2fx %9s\n",
                absl::StrFormat("refresh / direct filtered GET, %d sets (medians)", rrsets).c_str(),
                m.first / m.second, "<= 1.50x");
    std::printf("%-62s %8.2fx %9s\n",
                absl::StrFormat("refresh / two direct filtered GETs, %d sets", rrsets).c_str(),
                m.first / (2 * m.second), "-");
  }
  // The refresh's cost in the largest and the smallest zone, each over its own direct GET.
  const auto& m = medians();
  if (m.contains(1'000) && m.contains(100'000) && m.at(1'000).second > 0 &&
      m.at(100'000).second > 0) {
    const double small = m.at(1'000).first / m.at(1'000).second;
    const double large = m.at(100'000).first / m.at(100'000).second;
    std::printf("%-62s %8.2fx %9s\n", "refresh over direct GET, 100k zone / 1k zone (flat: 1x)",
                large / small, "-");
    std::printf("%-62s %8.2fx %9s\n", "refresh median, 100k zone / 1k zone",
                m.at(100'000).first / m.at(1'000).first, "-");
  }
  return status;
}
