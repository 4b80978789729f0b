// Ten record-set applies at once through one plugin process against the real PowerDNS server
// (started by scripts/pdns): what the plugin spends per operation in CPU time, beside what the
// server takes for the same requests.
//
//   scripts/bench            (or: build-bench/bench/concurrency_bench)
//
// BM_TenParallelApplies: each iteration creates (PATCH REPLACE, then the final GET of the zone)
// ten record sets at once and waits for all; its time is the batch's wall time. plugin_cpu_us
// is the plugin's CPU time per apply, op_wall_ms the mean wall time of one apply inside the
// batch, failed the applies answered with an error (PowerDNS's sqlite3 backend refuses some
// concurrent writes with 500 "database is locked").
// BM_ServerPatchAndGet: the same two requests for one record set sent by this process, one
// after the other: the server's own wall time per apply. BM_ServerTenParallel: ten of those at
// once from this process, so failures show as the server's own.
// BM_TwoHundredSets: 200 record-set creates through the plugin into a fresh zone, `parallelism`
// at a time (1, or 10 as the host runs them by default), on each backend: the wall time of the
// whole apply, and failed, the creates answered with an error after the plugin's own tries.
#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "bench/bench_support.h"
#include "http/transport.h"
#include "support/pdns_server.h"

namespace {

constexpr char kZone[] = "bench-concurrency.example.";
constexpr int kParallel = 10;

const support::PdnsServer* pdns() {
  static const support::PdnsServer* server = [] {
    auto shared = support::PdnsServer::Shared();
    if (!shared) std::fprintf(stderr, "PowerDNS: %s\n", shared.error().message().c_str());
    return shared ? *shared : nullptr;
  }();
  return server;
}

http::Headers apiHeaders(bool with_body) {
  http::Headers headers = {{"X-API-Key", pdns()->api_key()}, {"Accept", "application/json"}};
  if (with_body) headers.emplace_back("Content-Type", "application/json");
  return headers;
}

// The zone, made afresh on `server`.
bool makeZone(const support::PdnsServer* server = pdns()) {
  http::Transport transport({});
  http::Headers headers = {{"X-API-Key", server->api_key()},
                           {"Accept", "application/json"},
                           {"Content-Type", "application/json"}};
  const std::string zones = server->url() + "/api/v1/servers/localhost/zones";
  transport.Send(
      {.method = "DELETE", .url = zones + "/" + kZone, .headers = headers, .body = std::nullopt});
  auto created = transport.Send({.method = "POST",
                                 .url = zones,
                                 .headers = headers,
                                 .body = std::string(R"({"name":")") + kZone +
                                         R"(","kind":"Native","nameservers":["ns1.example."]})"});
  return created && created->status == 201;
}

std::string recordName(int i) { return "r" + std::to_string(i) + "." + kZone; }

// The PATCH that the plugin's create sends for record set i.
std::string patchBody(int i) {
  return std::string(R"({"rrsets":[{"name":")") + recordName(i) +
         R"(","type":"A","changetype":"REPLACE","ttl":300,"records":[{"content":"192.0.2.)" +
         std::to_string(i + 1) +
         R"(","disabled":false,"set-ptr":false},{"content":"198.51.100.7","disabled":false,)"
         R"("set-ptr":false}]}]})";
}

// PATCH then GET, as one create; false when either is refused.
bool serverApply(const http::Transport& transport, int i) {
  const std::string zone_url = pdns()->url() + "/api/v1/servers/localhost/zones/" + kZone;
  auto patched = transport.Send(
      {.method = "PATCH", .url = zone_url, .headers = apiHeaders(true), .body = patchBody(i)});
  auto fetched = transport.Send(
      {.method = "GET", .url = zone_url, .headers = apiHeaders(false), .body = std::nullopt});
  return patched && patched->status == 204 && fetched && fetched->status == 200;
}

void reportFailureOnce(const std::string& text) {
  static std::once_flag once;
  std::call_once(once, [&] { std::fprintf(stderr, "a failed apply: %s\n", text.c_str()); });
}

std::string plannedRecord(int i) {
  return e2e::Encode(
      e2e::Object(e2e::RecordType(),
                  {{"id", schema::Value::Unknown()},
                   {"name", e2e::Str(recordName(i))},
                   {"records", e2e::StrSet({"192.0.2." + std::to_string(i + 1), "198.51.100.7"})},
                   {"set_ptr", schema::Value::Bool(false)},
                   {"ttl", schema::Value::Int(300)},
                   {"type", e2e::Str("A")},
                   {"zone", e2e::Str(kZone)}}),
      e2e::RecordType());
}

// One create of record set i through the plugin; "" or what went wrong.
std::string pluginApply(vnplugin5::Provider::Stub& stub, int i) {
  vnplugin5::ApplyResourceChange::Request req;
  req.set_type_name("powerdns_record");
  req.mutable_prior_state()->set_msgpack(e2e::kNull);
  req.mutable_planned_state()->set_msgpack(plannedRecord(i));
  req.mutable_config()->set_msgpack(plannedRecord(i));
  req.set_planned_private(R"({"_new_extra_shim":{}})");
  grpc::ClientContext ctx;
  ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(60));
  vnplugin5::ApplyResourceChange::Response resp;
  const grpc::Status status = stub.ApplyResourceChange(&ctx, req, &resp);
  if (!status.ok()) return status.error_message();
  return resp.diagnostics_size() == 0 ? "" : resp.diagnostics(0).summary();
}

bool pluginReady() {
  static const bool ready = pdns() != nullptr && makeZone() && bench::Plugin::Get().ok() &&
                            bench::Plugin::Get().Configure(pdns()->url(), pdns()->api_key());
  return ready;
}

// One apply at a time through the plugin: its CPU time per apply without contention.
void BM_OneApplyAtATime(benchmark::State& state) {
  if (!pluginReady()) {
    state.SkipWithError("PowerDNS or the plugin could not be set up");
    return;
  }
  bench::Plugin& plugin = bench::Plugin::Get();
  const bench::Plugin::CpuMeter cpu(plugin);
  for (auto _ : state) {
    const std::string error = pluginApply(plugin.provider(), 0);
    if (!error.empty()) state.SkipWithError(error.c_str());
  }
  cpu.Report(state);
}

void BM_TenParallelApplies(benchmark::State& state) {
  if (!pluginReady()) {
    state.SkipWithError("PowerDNS or the plugin could not be set up");
    return;
  }
  bench::Plugin& plugin = bench::Plugin::Get();
  // One connection per client, as concurrent hosts' calls would arrive.
  std::vector<std::unique_ptr<vnplugin5::Provider::Stub>> stubs;
  for (int i = 0; i < kParallel; ++i)
    stubs.push_back(vnplugin5::Provider::NewStub(plugin.NewChannel()));
  std::atomic<int> failed{0};
  std::atomic<int64_t> op_wall_us{0};
  std::string last_error;
  std::mutex last_error_mu;
  const bench::Plugin::CpuMeter cpu(plugin);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::future<void>> running;
    for (int i = 0; i < kParallel; ++i) {
      running.push_back(std::async(std::launch::async, [&, i] {
        const auto op_start = std::chrono::steady_clock::now();
        const std::string error = pluginApply(*stubs[i], i);
        op_wall_us += std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::steady_clock::now() - op_start)
                          .count();
        if (!error.empty()) {
          ++failed;
          std::lock_guard lock(last_error_mu);
          last_error = error;
        }
      }));
    }
    for (auto& r : running) r.get();
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  const double ops = static_cast<double>(state.iterations()) * kParallel;
  cpu.Report(state);
  state.counters["plugin_cpu_us"] = state.counters["plugin_cpu_us"].value / kParallel;
  state.counters["op_wall_ms"] = static_cast<double>(op_wall_us) / 1e3 / ops;
  state.counters["failed_pct"] = 100.0 * failed / ops;
  if (failed > 0) reportFailureOnce(last_error);
}

void BM_ServerPatchAndGet(benchmark::State& state) {
  if (pdns() == nullptr || !makeZone()) {
    state.SkipWithError("PowerDNS could not be set up");
    return;
  }
  http::Transport transport({});
  for (auto _ : state) {
    if (!serverApply(transport, 0)) state.SkipWithError("the server refused");
  }
}

void BM_ServerTenParallel(benchmark::State& state) {
  if (pdns() == nullptr || !makeZone()) {
    state.SkipWithError("PowerDNS could not be set up");
    return;
  }
  http::Transport transport({});
  std::atomic<int> failed{0};
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::future<void>> running;
    for (int i = 0; i < kParallel; ++i) {
      running.push_back(std::async(std::launch::async, [&, i] {
        if (!serverApply(transport, i)) ++failed;
      }));
    }
    for (auto& r : running) r.get();
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.counters["failed_pct"] =
      100.0 * failed / (static_cast<double>(state.iterations()) * kParallel);
}

void BM_TwoHundredSets(benchmark::State& state) {
  constexpr int kSets = 200;
  const auto backend = static_cast<support::Backend>(state.range(0));
  const int parallelism = static_cast<int>(state.range(1));
  auto server = support::PdnsServer::Shared(backend);
  bench::Plugin& plugin = bench::Plugin::Get();
  if (!server || !plugin.ok() || !plugin.Configure((*server)->url(), (*server)->api_key())) {
    state.SkipWithError("PowerDNS or the plugin could not be set up");
    return;
  }
  std::vector<std::unique_ptr<vnplugin5::Provider::Stub>> stubs;
  for (int i = 0; i < parallelism; ++i) {
    stubs.push_back(vnplugin5::Provider::NewStub(plugin.NewChannel()));
  }
  std::atomic<int> failed{0};
  std::string last_error;
  std::mutex last_error_mu;
  for (auto _ : state) {
    if (!makeZone(*server)) {
      state.SkipWithError("the zone could not be made");
      break;
    }
    const auto start = std::chrono::steady_clock::now();
    std::atomic<int> next{0};
    std::vector<std::future<void>> workers;
    for (int w = 0; w < parallelism; ++w) {
      workers.push_back(std::async(std::launch::async, [&, w] {
        for (int i; (i = next++) < kSets;) {
          const std::string error = pluginApply(*stubs[w], i);
          if (error.empty()) continue;
          ++failed;
          std::lock_guard lock(last_error_mu);
          last_error = error;
        }
      }));
    }
    for (auto& w : workers) w.get();
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.SetLabel(support::BackendName(backend));
  state.counters["failed"] = static_cast<double>(failed) / static_cast<double>(state.iterations());
  if (failed > 0) reportFailureOnce(last_error);
}

BENCHMARK(BM_ServerPatchAndGet)->UseRealTime()->MinTime(2.0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ServerTenParallel)->UseManualTime()->MinTime(3.0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneApplyAtATime)->UseRealTime()->MinTime(2.0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TenParallelApplies)->UseManualTime()->MinTime(3.0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TwoHundredSets)
    ->ArgsProduct({{static_cast<int>(support::Backend::kSqlite3),
                    static_cast<int>(support::Backend::kPostgresql)},
                   {1, 10}})
    ->ArgNames({"backend", "parallelism"})
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return bench::RunWithRatios(
      argc, argv,
      {{"one apply via the plugin / the same requests sent directly",
        "BM_OneApplyAtATime/min_time:2.000/real_time",
        {{"BM_ServerPatchAndGet/min_time:2.000/real_time", 1}},
        0},
       {"10 parallel applies via the plugin / the 10 sent directly",
        "BM_TenParallelApplies/min_time:3.000/manual_time",
        {{"BM_ServerTenParallel/min_time:3.000/manual_time", 1}},
        0},
       {"200 sets on sqlite3: speed-up, time at parallelism 1 / at 10",
        "BM_TwoHundredSets/backend:0/parallelism:1/iterations:3/manual_time",
        {{"BM_TwoHundredSets/backend:0/parallelism:10/iterations:3/manual_time", 1}},
        0},
       {"200 sets on postgresql: speed-up, time at parallelism 1 / at 10",
        "BM_TwoHundredSets/backend:1/parallelism:1/iterations:3/manual_time",
        {{"BM_TwoHundredSets/backend:1/parallelism:10/iterations:3/manual_time", 1}},
        0}});
}
