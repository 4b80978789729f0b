// What one provider call costs the host, each beside a health Check on the same connection to
// the same plugin process: GetSchema, the plan of a record set with 1,000 values, and the
// refresh of one record set in a 10,000-record-set zone that a scripted server answers from
// memory, beside that server's answer time and the listing decode of the same document.
//
//   scripts/bench            (or: build-bench/bench/calls_bench)
//
// A refresh is two fetches of the zone (the existence test, then the read), so its reference is
// twice the answer and twice the decode.
#include <memory>
#include <string>

#include "bench/bench_support.h"
#include "http/transport.h"
#include "pdns_api/documents.h"
#include "support/scripted_server.h"

namespace {

constexpr char kZone[] = "example.com.";
constexpr int kRecordSets = 10'000;
constexpr int kReadIndex = 5'000;  // an A record set in the middle of the listing

const std::string& zoneDocument() {
  static const std::string* doc = new std::string(bench::MakeZoneDocument(kZone, kRecordSets));
  return *doc;
}

// The scripted PowerDNS, answering the two configure requests and the zone from memory.
support::ScriptedServer& server() {
  static support::ScriptedServer* server = [] {
    auto* s = new support::ScriptedServer();
    s->SetHandler([](const support::RecordedRequest& r) -> support::ScriptedResponse {
      if (r.path() == "/api/v1/servers") return {.status = 200, .headers = {}, .body = "[]"};
      if (r.path() == "/api/v1/servers/localhost") {
        return {.status = 200, .headers = {}, .body = R"({"version":"5.1.5"})"};
      }
      return {
          .status = 200, .headers = {{"Content-Type", "application/json"}}, .body = zoneDocument()};
    });
    return s;
  }();
  return *server;
}

bench::Plugin* configuredPlugin(benchmark::State& state) {
  static const bool configured =
      bench::Plugin::Get().ok() && bench::Plugin::Get().Configure(server().url());
  if (!configured) {
    state.SkipWithError("the plugin could not be launched and configured");
    return nullptr;
  }
  return &bench::Plugin::Get();
}

void BM_HealthCheck(benchmark::State& state) {
  bench::Plugin* plugin = configuredPlugin(state);
  if (plugin == nullptr) return;
  grpc::health::v1::HealthCheckRequest req;
  req.set_service("plugin");
  const bench::Plugin::CpuMeter cpu(*plugin);
  for (auto _ : state) {
    grpc::ClientContext ctx;
    grpc::health::v1::HealthCheckResponse resp;
    if (!plugin->health().Check(&ctx, req, &resp).ok()) state.SkipWithError("Check failed");
  }
  cpu.Report(state);
}

void BM_GetSchema(benchmark::State& state) {
  bench::Plugin* plugin = configuredPlugin(state);
  if (plugin == nullptr) return;
  const bench::Plugin::CpuMeter cpu(*plugin);
  for (auto _ : state) {
    vnplugin5::GetProviderSchema::Response resp;
    if (!plugin->Call(&vnplugin5::Provider::Stub::GetSchema, {}, &resp) ||
        resp.resource_schemas_size() != 2) {
      state.SkipWithError("GetSchema failed");
    }
  }
  cpu.Report(state);
}

// A record set of 1,000 A records, the first of them `first`; with an id, as it is stored.
std::string BigRecordSet(std::string_view first, bool stored) {
  std::vector<schema::Value> values{schema::Value::String(std::string(first))};
  for (int i = 1; i < 1000; ++i) {
    values.push_back(schema::Value::String(absl::StrFormat("10.0.%d.%d", i / 256, i % 256)));
  }
  schema::Value::Attributes attrs = {{"name", e2e::Str("big.example.com.")},
                                     {"records", schema::Value::Set(values)},
                                     {"ttl", schema::Value::Int(300)},
                                     {"type", e2e::Str("A")},
                                     {"zone", e2e::Str(kZone)}};
  if (stored) attrs.emplace_back("id", e2e::Str("example.com.:::big.example.com.:::A"));
  return e2e::Encode(e2e::Object(e2e::RecordType(), attrs), e2e::RecordType());
}

// The plan of a new record set (prior null), or of a change of one record in a stored one.
void BM_PlanRecordSetOf1000Values(benchmark::State& state, bool change) {
  bench::Plugin* plugin = configuredPlugin(state);
  if (plugin == nullptr) return;
  const std::string proposed = BigRecordSet("10.0.0.0", change);
  vnplugin5::PlanResourceChange::Request req;
  req.set_type_name("powerdns_record");
  req.mutable_prior_state()->set_msgpack(change ? BigRecordSet("10.1.0.0", true) : e2e::kNull);
  req.mutable_proposed_new_state()->set_msgpack(proposed);
  req.mutable_config()->set_msgpack(proposed);
  const bench::Plugin::CpuMeter cpu(*plugin);
  for (auto _ : state) {
    vnplugin5::PlanResourceChange::Response resp;
    if (!plugin->Call(&vnplugin5::Provider::Stub::PlanResourceChange, req, &resp) ||
        resp.diagnostics_size() != 0 ||
        (change ? resp.planned_state().msgpack() != proposed : resp.requires_replace_size() == 0)) {
      state.SkipWithError("the plan failed");
    }
  }
  cpu.Report(state);

  state.counters["request_KB"] = static_cast<double>(req.ByteSizeLong()) / 1e3;
}

void BM_ReadRecordSetIn10kZone(benchmark::State& state) {
  bench::Plugin* plugin = configuredPlugin(state);
  if (plugin == nullptr) return;
  vnplugin5::ReadResource::Request req;
  req.set_type_name("powerdns_record");
  req.mutable_current_state()->set_msgpack(bench::RecordState(kZone, kReadIndex, "192.0.19.136"));
  const bench::Plugin::CpuMeter cpu(*plugin);
  for (auto _ : state) {
    vnplugin5::ReadResource::Response resp;
    if (!plugin->Call(&vnplugin5::Provider::Stub::ReadResource, req, &resp) ||
        resp.diagnostics_size() != 0 || !resp.has_new_state()) {
      state.SkipWithError("the refresh failed");
    }
  }
  cpu.Report(state);

  state.counters["zone_MB"] = static_cast<double>(zoneDocument().size()) / 1e6;
}

// One GET of the zone as the plugin sends it, from this process: connection, request, answer.
void BM_ServerAnswer10kZone(benchmark::State& state) {
  http::Transport transport({});
  const http::Request req{
      .method = "GET",
      .url = server().url() + "/api/v1/servers/localhost/zones/example.com.",
      .headers = {{"X-API-Key", bench::kApiKey}, {"Accept", "application/json"}},
      .body = std::nullopt};
  for (auto _ : state) {
    auto resp = transport.Send(req);
    if (!resp || resp->body.size() != zoneDocument().size()) state.SkipWithError("GET failed");
    benchmark::DoNotOptimize(resp);
  }
}

void BM_DecodeListing10kZone(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    std::string body = zoneDocument();
    state.ResumeTiming();
    auto records = pdns_api::DecodeZoneRecords(std::move(body));
    if (!records) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(records);
  }
}

BENCHMARK(BM_HealthCheck)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GetSchema)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_PlanRecordSetOf1000Values, create, false)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_PlanRecordSetOf1000Values, change_one, true)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadRecordSetIn10kZone)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ServerAnswer10kZone)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodeListing10kZone)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  return bench::RunWithRatios(
      argc, argv,
      {{"GetSchema / health Check",
        "BM_GetSchema/real_time",
        {{"BM_HealthCheck/real_time", 1}},
        2.0},
       {"plan of 1,000 values / health Check",
        "BM_PlanRecordSetOf1000Values/create/real_time",
        {{"BM_HealthCheck/real_time", 1}},
        2.0},
       {"refresh in 10k zone / 2 x (server answer + listing decode)",
        "BM_ReadRecordSetIn10kZone/real_time",
        {{"BM_ServerAnswer10kZone/real_time", 2}, {"BM_DecodeListing10kZone", 2}},
        1.0}});
}
