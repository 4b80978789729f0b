// Decoding a large zone into the record listing, whole and cut to one record set (what a
// record lookup pays when the server ignores the filter), beside a bare simdjson DOM parse of
// the same bytes, and the whole listing built with RapidJSON (header-only, so it would let the
// executable link libstdc++ statically): its DOM parsed in place, and its SAX reader.
//
//   cmake -S . -B build -DBUILD_BENCH=ON && cmake --build build --target listing_bench
//   build/bench/listing_bench
//
// Counters: bytes_per_second is the document's throughput; peak_x is the peak resident memory
// one decode (or parse) adds, as a multiple of the document size. BM_BareDomParse reuses its
// parser and padded copy; BM_BareDomParseFreshParser pays both, as one request does.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <rapidjson/document.h>
#include <rapidjson/reader.h>
#include <simdjson.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "absl/strings/str_format.h"
#include "bench/bench_support.h"
#include "pdns_api/documents.h"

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
void BM_DecodeZoneRecords(benchmark::State& state, std::optional<pdns_api::RecordSetKey> only) {
  const std::string& doc = document();
  size_t records = 0;
  std::string body = responseBody();
  measurePeak(state, [&] {
    auto listing = pdns_api::DecodeZoneRecords(std::move(body), only);
    if (listing) records = listing->size();
  });
  for (auto _ : state) {
    state.PauseTiming();
    body = responseBody();
    state.ResumeTiming();
    auto listing = pdns_api::DecodeZoneRecords(std::move(body), only);
    if (!listing) state.SkipWithError(listing.error().message().c_str());
    benchmark::DoNotOptimize(listing);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
  state.counters["records"] = static_cast<double>(records);
  state.counters["doc_MB"] = static_cast<double>(doc.size()) / 1e6;
}

// The whole ZoneInfo, or (as the zone resource reads it) the zone without its records.
void BM_DecodeZoneInfo(benchmark::State& state, pdns_api::ZoneRecords records) {
  const std::string& doc = document();
  std::string body = responseBody();
  measurePeak(
      state, [&] { benchmark::DoNotOptimize(pdns_api::DecodeZoneInfo(std::move(body), records)); });
  for (auto _ : state) {
    state.PauseTiming();
    body = responseBody();
    state.ResumeTiming();
    auto zone = pdns_api::DecodeZoneInfo(std::move(body), records);
    if (!zone) state.SkipWithError(zone.error().message().c_str());
    benchmark::DoNotOptimize(zone);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}

// The whole listing from a RapidJSON DOM parsed in place (the body is the transport's own).
base::Result<std::vector<pdns_api::Record>> rapidJsonDomListing(std::string body) {
  rapidjson::Document doc;
  doc.ParseInsitu(body.data());
  if (doc.HasParseError() || !doc.IsObject()) return base::Fail("parse failed");
  std::vector<pdns_api::Record> out;
  auto rrsets = doc.FindMember("rrsets");
  if (rrsets == doc.MemberEnd() || !rrsets->value.IsArray()) return out;
  for (const auto& set : rrsets->value.GetArray()) {
    if (!set.IsObject()) return base::Fail("rrset is no object");
    std::string_view name, type;
    int64_t ttl = 0;
    const rapidjson::Value* records = nullptr;
    for (const auto& m : set.GetObject()) {
      std::string_view key(m.name.GetString(), m.name.GetStringLength());
      if (key == "name" && m.value.IsString()) {
        name = {m.value.GetString(), m.value.GetStringLength()};
      } else if (key == "type" && m.value.IsString()) {
        type = {m.value.GetString(), m.value.GetStringLength()};
      } else if (key == "ttl" && m.value.IsInt64()) {
        ttl = m.value.GetInt64();
      } else if (key == "records" && m.value.IsArray()) {
        records = &m.value;
      }
    }
    if (records == nullptr) continue;
    for (const auto& r : records->GetArray()) {
      auto content = r.FindMember("content");
      if (content == r.MemberEnd() || !content->value.IsString()) continue;
      out.push_back(pdns_api::Record{
          std::string(name), std::string(type),
          std::string(content->value.GetString(), content->value.GetStringLength()), ttl});
    }
  }
  return out;
}

// The whole listing from RapidJSON's SAX reader: the events of rrsets[].{name,type,ttl} and
// rrsets[].records[].content, nothing else kept.
class ListingHandler : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, ListingHandler> {
 public:
  std::vector<pdns_api::Record> out;

  bool StartObject() {
    ++depth_;
    return true;
  }
  bool EndObject(rapidjson::SizeType) {
    if (depth_ == 3 && in_rrsets_) {
      for (auto& content : contents_) {
        out.push_back(pdns_api::Record{name_, type_, std::move(content), ttl_});
      }
      contents_.clear();
      name_.clear();
      type_.clear();
      ttl_ = 0;
    }
    --depth_;
    return true;
  }
  bool StartArray() {
    ++depth_;
    if (depth_ == 2 && key_ == "rrsets") in_rrsets_ = true;
    if (depth_ == 4 && in_rrsets_ && key_ == "records") in_records_ = true;
    return true;
  }
  bool EndArray(rapidjson::SizeType) {
    if (depth_ == 2) in_rrsets_ = false;
    if (depth_ == 4) in_records_ = false;
    --depth_;
    return true;
  }
  bool Key(const char* text, rapidjson::SizeType length, bool) {
    key_.assign(text, length);
    return true;
  }
  bool String(const char* text, rapidjson::SizeType length, bool) {
    if (in_rrsets_ && depth_ == 3) {
      if (key_ == "name") name_.assign(text, length);
      if (key_ == "type") type_.assign(text, length);
    } else if (in_records_ && depth_ == 5 && key_ == "content") {
      contents_.emplace_back(text, length);
    }
    return true;
  }
  bool Int(int v) { return Int64(v); }
  bool Uint(unsigned v) { return Int64(v); }
  bool Uint64(uint64_t v) { return Int64(static_cast<int64_t>(v)); }
  bool Int64(int64_t v) {
    if (in_rrsets_ && depth_ == 3 && key_ == "ttl") ttl_ = v;
    return true;
  }
  bool Default() { return true; }

 private:
  int depth_ = 0;
  bool in_rrsets_ = false, in_records_ = false;
  std::string key_, name_, type_;
  int64_t ttl_ = 0;
  std::vector<std::string> contents_;
};

base::Result<std::vector<pdns_api::Record>> rapidJsonSaxListing(std::string body) {
  ListingHandler handler;
  rapidjson::Reader reader;
  rapidjson::InsituStringStream stream(body.data());
  if (!reader.Parse<rapidjson::kParseInsituFlag>(stream, handler))
    return base::Fail("parse failed");
  return std::move(handler.out);
}

template <typename Decode>
void BM_RapidJsonListing(benchmark::State& state, Decode decode) {
  const std::string& doc = document();
  size_t records = 0;
  std::string body = responseBody();
  measurePeak(state, [&] {
    auto listing = decode(std::move(body));
    if (listing) records = listing->size();
  });
  for (auto _ : state) {
    state.PauseTiming();
    body = responseBody();
    state.ResumeTiming();
    auto listing = decode(std::move(body));
    if (!listing) state.SkipWithError(listing.error().message().c_str());
    benchmark::DoNotOptimize(listing);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
  state.counters["records"] = static_cast<double>(records);
}

BENCHMARK(BM_BareDomParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareDomParseFreshParser)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DecodeZoneRecords, whole, std::nullopt)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DecodeZoneRecords, one_set,
                  pdns_api::RecordSetKey{"host050000.example.com.", "A"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DecodeZoneInfo, whole, pdns_api::ZoneRecords::kBuild)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DecodeZoneInfo, without_records, pdns_api::ZoneRecords::kSkip)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RapidJsonListing, dom_insitu, rapidJsonDomListing)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RapidJsonListing, sax_insitu, rapidJsonSaxListing)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
