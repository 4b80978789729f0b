// The refresh of one record set as the zone grows: 1,000, 10,000 and 100,000 record sets,
// answered from memory by a scripted server. Nothing may be cached, so the cost must grow
// linearly with the zone; the report's _BigO line gives the cost per record set, and _RMS how
// far the three sizes stray from a straight line.
//
//   scripts/bench            (or: build-bench/bench/zones_bench)
//
// Counters: plugin_cpu_us is the plugin's CPU time per refresh; peak_x is how much the plugin's
// resident high-water mark rose during the first refresh, as a multiple of the document size.
#include <map>
#include <string>

#include "bench/bench_support.h"
#include "support/scripted_server.h"

namespace {

std::string zoneName(int rrsets) { return "z" + std::to_string(rrsets) + ".example."; }

const std::string& zoneDocument(int rrsets) {
  static std::map<int, std::string>* docs = new std::map<int, std::string>();
  auto it = docs->find(rrsets);
  if (it == docs->end()) {
    it = docs->emplace(rrsets, bench::MakeZoneDocument(zoneName(rrsets), rrsets)).first;
  }
  return it->second;
}

// Every zone document is made before the server starts, so its handler only reads them.
support::ScriptedServer& server() {
  static support::ScriptedServer* server = [] {
    for (int rrsets : {1'000, 10'000, 100'000}) zoneDocument(rrsets);
    auto* s = new support::ScriptedServer();
    s->SetHandler([](const support::RecordedRequest& r) -> support::ScriptedResponse {
      if (r.path() == "/api/v1/servers") return {.status = 200, .headers = {}, .body = "[]"};
      if (r.path() == "/api/v1/servers/localhost") {
        return {.status = 200, .headers = {}, .body = R"({"version":"4.7.3"})"};
      }
      for (int rrsets : {1'000, 10'000, 100'000}) {
        if (r.path() == "/api/v1/servers/localhost/zones/" + zoneName(rrsets)) {
          return {.status = 200, .headers = {}, .body = zoneDocument(rrsets)};
        }
      }
      return {.status = 404, .headers = {}, .body = "Not Found"};
    });
    return s;
  }();
  return *server;
}

void BM_RefreshOneRecordSet(benchmark::State& state) {
  const int rrsets = static_cast<int>(state.range(0));
  static const bool configured =
      bench::Plugin::Get().ok() && bench::Plugin::Get().Configure(server().url());
  if (!configured) {
    state.SkipWithError("the plugin could not be launched and configured");
    return;
  }
  bench::Plugin& plugin = bench::Plugin::Get();
  const int index = rrsets / 2 - (rrsets / 2) % 5;  // an A record set in the middle
  vnplugin5::ReadResource::Request req;
  req.set_type_name("powerdns_record");
  req.mutable_current_state()->set_msgpack(
      bench::RecordState(zoneName(rrsets), index, "192.0.0.0"));
  auto refresh = [&] {
    vnplugin5::ReadResource::Response resp;
    return plugin.Call(&vnplugin5::Provider::Stub::ReadResource, req, &resp) &&
           resp.diagnostics_size() == 0 && resp.has_new_state();
  };

  const long before_kib = plugin.StatusKib("VmRSS:");
  if (plugin.ResetPeak() && before_kib > 0) {
    if (!refresh()) state.SkipWithError("the refresh failed");
    state.counters["peak_x"] = static_cast<double>(plugin.StatusKib("VmHWM:") - before_kib) * 1024 /
                               static_cast<double>(zoneDocument(rrsets).size());
  }
  const bench::Plugin::CpuMeter cpu(plugin);
  for (auto _ : state) {
    if (!refresh()) state.SkipWithError("the refresh failed");
  }
  cpu.Report(state);
  state.SetComplexityN(rrsets);
  state.counters["zone_MB"] = static_cast<double>(zoneDocument(rrsets).size()) / 1e6;
}

BENCHMARK(BM_RefreshOneRecordSet)
    ->Arg(1'000)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Complexity(benchmark::oN)
    ->UseRealTime()
    ->MinTime(2.0)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return bench::RunWithRatios(argc, argv,
                              {{"100k zone / 10k zone (linear: 10x)",
                                "BM_RefreshOneRecordSet/100000/min_time:2.000/real_time",
                                {{"BM_RefreshOneRecordSet/10000/min_time:2.000/real_time", 1}},
                                0},
                               {"10k zone / 1k zone (linear: 10x)",
                                "BM_RefreshOneRecordSet/10000/min_time:2.000/real_time",
                                {{"BM_RefreshOneRecordSet/1000/min_time:2.000/real_time", 1}},
                                0}});
}
