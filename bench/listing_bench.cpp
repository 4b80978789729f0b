// Decoding a large zone into the record listing, whole and cut to one record set (what every
// record lookup pays), beside a bare simdjson DOM parse of the same bytes.
//
//   cmake -S . -B build -DBUILD_BENCH=ON && cmake --build build --target listing_bench
//   build/bench/listing_bench
//
// Counters: bytes_per_second is the document's throughput; peak_x is the peak resident memory
// one decode (or parse) adds, as a multiple of the document size. BM_BareDomParse reuses its
// parser and padded copy; BM_BareDomParseFreshParser pays both, as one request does.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <simdjson.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <string>

#include "absl/strings/str_format.h"
#include "bench/bench_support.h"
#include "powerdns/documents.h"

namespace {

constexpr int kRecordSets = 100'000;

const std::string& document() {
  static const std::string* doc =
      new std::string(bench::MakeZoneDocument("example.com.", kRecordSets));
  return *doc;
}

// A figure of /proc/self/status in KiB ("VmRSS:", "VmHWM:").
long readKib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string_view(field).size()));
  }
  return -1;
}
// Lowers the high-water mark VmHWM to the present resident size.
bool resetPeak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  return static_cast<bool>(clear.flush());
}

// Runs `fn` once and reports the peak memory it added, as a multiple of the document.
template <typename F>
void measurePeak(benchmark::State& state, F&& fn) {
  malloc_trim(0);  // what earlier runs freed must not hide this one's growth
  if (!resetPeak()) return;
  const long before = readKib("VmRSS:");
  fn();
  const long peak = readKib("VmHWM:");
  state.counters["peak_x"] =
      static_cast<double>(peak - before) * 1024 / static_cast<double>(document().size());
}

void BM_BareDomParse(benchmark::State& state) {
  const std::string& doc = document();
  simdjson::padded_string padded(doc);
  simdjson::dom::parser parser;
  for (auto _ : state) {
    auto root = parser.parse(padded);
    if (root.error()) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(root);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}

// What one request pays: a new parser and a copy into padded memory.
void BM_BareDomParseFreshParser(benchmark::State& state) {
  const std::string& doc = document();
  measurePeak(state, [&] {
    simdjson::dom::parser parser;
    benchmark::DoNotOptimize(parser.parse(doc.data(), doc.size(), true));
  });
  for (auto _ : state) {
    simdjson::dom::parser parser;
    auto root = parser.parse(doc.data(), doc.size(), true);
    if (root.error()) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(root);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}

// A response body as the transport leaves it: grown by appends, so with room to spare.
std::string responseBody() {
  std::string body;
  body.reserve(document().size() + 4096);
  body.append(document());
  return body;
}

// The whole listing, and what a record-set lookup pays: the same document read whole, only
// the one set's records built.
void BM_DecodeZoneRecords(benchmark::State& state, std::optional<powerdns::RecordSetKey> only) {
  const std::string& doc = document();
  size_t records = 0;
  std::string body = responseBody();
  measurePeak(state, [&] {
    auto listing = powerdns::DecodeZoneRecords(std::move(body), only);
    if (listing) records = listing->size();
  });
  for (auto _ : state) {
    state.PauseTiming();
    body = responseBody();
    state.ResumeTiming();
    auto listing = powerdns::DecodeZoneRecords(std::move(body), only);
    if (!listing) state.SkipWithError(listing.error().message().c_str());
    benchmark::DoNotOptimize(listing);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
  state.counters["records"] = static_cast<double>(records);
  state.counters["doc_MB"] = static_cast<double>(doc.size()) / 1e6;
}

// The whole ZoneInfo, or (as the zone resource reads it) the zone without its records.
void BM_DecodeZoneInfo(benchmark::State& state, powerdns::ZoneRecords records) {
  const std::string& doc = document();
  std::string body = responseBody();
  measurePeak(
      state, [&] { benchmark::DoNotOptimize(powerdns::DecodeZoneInfo(std::move(body), records)); });
  for (auto _ : state) {
    state.PauseTiming();
    body = responseBody();
    state.ResumeTiming();
    auto zone = powerdns::DecodeZoneInfo(std::move(body), records);
    if (!zone) state.SkipWithError(zone.error().message().c_str());
    benchmark::DoNotOptimize(zone);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}

BENCHMARK(BM_BareDomParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareDomParseFreshParser)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DecodeZoneRecords, whole, std::nullopt)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DecodeZoneRecords, one_set,
                  powerdns::RecordSetKey{"host050000.example.com.", "A"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DecodeZoneInfo, whole, powerdns::ZoneRecords::kBuild)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DecodeZoneInfo, without_records, powerdns::ZoneRecords::kSkip)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
