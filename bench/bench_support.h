// What the benchmarks that drive the plugin executable share: zone documents shaped as
// PowerDNS 4.7 answers them, one launched plugin with its gRPC stubs, the plugin's CPU time and
// memory from /proc, and a console report that ends with the run's ratios beside their targets.
//
//   int main(int argc, char** argv) {
//     return bench::RunWithRatios(argc, argv, {{"GetSchema / health", {"BM_GetSchema"},
//                                               {{"BM_HealthCheck", 1}}, 2.0}});
//   }
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "absl/strings/str_format.h"
#include "health.grpc.pb.h"
#include "support/host_calls.h"
#include "support/plugin_launcher.h"
#include "vnplugin5.grpc.pb.h"

namespace bench {

inline constexpr char kApiKey[] = "bench-key";

// A zone of `rrsets` record sets named host%06d.<zone> (types A, A, AAAA, TXT, MX in turn, MX
// with two records), members in the server's order, "comments" in every set.
inline std::string MakeZoneDocument(const std::string& zone, int rrsets) {
  std::string out;
  out.reserve(static_cast<size_t>(rrsets) * 140 + 512);
  absl::StrAppendFormat(
      &out,
      R"({"account":"","api_rectify":false,"catalog":"","dnssec":false,"edited_serial":1,)"
      R"("id":"%s","kind":"Native","last_check":0,"master_tsig_key_ids":[],"masters":[],)"
      R"("name":"%s","notified_serial":0,"nsec3narrow":false,"nsec3param":"","rrsets":[)",
      zone, zone);
  for (int i = 0; i < rrsets; ++i) {
    if (i > 0) out += ',';
    std::string records;
    std::string_view type;
    switch (i % 5) {
      case 0:
      case 1:
        type = "A";
        records = absl::StrFormat(R"({"content":"192.0.%d.%d","disabled":false})", (i >> 8) & 255,
                                  i & 255);
        break;
      case 2:
        type = "AAAA";
        records = absl::StrFormat(R"({"content":"2001:db8::%x","disabled":false})", i);
        break;
      case 3:
        type = "TXT";
        records = absl::StrFormat(
            R"({"content":"\"v=spf1 ip4:192.0.2.%d -all\"","disabled":false})", i & 255);
        break;
      default:
        type = "MX";
        records = absl::StrFormat(
            R"({"content":"10 mx1.%s","disabled":false},{"content":"20 mx%d.%s","disabled":false})",
            zone, i, zone);
        break;
    }
    absl::StrAppendFormat(
        &out, R"({"comments":[],"name":"host%06d.%s","records":[%s],"ttl":3600,"type":"%s"})", i,
        zone, records, type);
  }
  absl::StrAppendFormat(&out,
                        R"(],"serial":1,"slave_tsig_key_ids":[],"soa_edit":"",)"
                        R"("soa_edit_api":"DEFAULT","url":"/api/v1/servers/localhost/zones/%s"})",
                        zone);
  return out;
}

// The state of record set host%06d.<zone> of type A as the host stores it.
inline std::string RecordState(const std::string& zone, int index, const std::string& content) {
  using e2e::Str;
  const std::string name = absl::StrFormat("host%06d.%s", index, zone);
  return e2e::Encode(e2e::Object(e2e::RecordType(), {{"id", Str(name + ":::A")},
                                                     {"name", Str(name)},
                                                     {"records", e2e::StrSet({content})},
                                                     {"set_ptr", schema::Value::Bool(false)},
                                                     {"ttl", schema::Value::Int(3600)},
                                                     {"type", Str("A")},
                                                     {"zone", Str(zone)}}),
                     e2e::RecordType());
}

// The plugin executable, launched once by the first caller and shut down by RunWithRatios.
// Every call goes over one connection.
class Plugin {
 public:
  static Plugin& Get() {
    if (!instance()) instance().reset(new Plugin());
    return *instance();
  }
  static void ShutDown() {
    if (instance() && instance()->process_) instance()->process_->Shutdown();
    instance().reset();
  }

  bool ok() const { return process_ != nullptr; }
  pid_t pid() const { return process_->pid(); }
  vnplugin5::Provider::Stub& provider() { return *provider_; }
  grpc::health::v1::Health::Stub& health() { return *health_; }
  std::shared_ptr<grpc::Channel> NewChannel() const { return process_->Channel(); }

  // Prepares and configures against `url`; false (and a message on stderr) on any diagnostic.
  bool Configure(const std::string& url, const std::string& api_key = kApiKey) {
    using e2e::Str;
    const schema::Value config =
        e2e::Object(e2e::ConfigType(), {{"api_key", Str(api_key)}, {"server_url", Str(url)}});
    vnplugin5::PrepareProviderConfig::Request prep;
    prep.mutable_config()->set_msgpack(e2e::Encode(config, e2e::ConfigType()));
    vnplugin5::PrepareProviderConfig::Response prepared;
    vnplugin5::Configure::Response configured;
    if (!Call(&vnplugin5::Provider::Stub::PrepareProviderConfig, prep, &prepared)) return false;
    vnplugin5::Configure::Request req;
    *req.mutable_config() = prepared.prepared_config();
    if (!Call(&vnplugin5::Provider::Stub::Configure, req, &configured)) return false;
    for (const auto& d : configured.diagnostics())
      std::fprintf(stderr, "%s\n", d.summary().c_str());
    return configured.diagnostics_size() == 0;
  }

  template <typename Req, typename Resp>
  bool Call(grpc::Status (vnplugin5::Provider::Stub::*method)(grpc::ClientContext*, const Req&,
                                                              Resp*),
            const Req& req, Resp* resp) {
    grpc::ClientContext ctx;
    ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(60));
    return (provider_.get()->*method)(&ctx, req, resp).ok();
  }

  // User plus system CPU time the plugin process has used so far.
  double CpuSeconds() const {
    std::ifstream stat("/proc/" + std::to_string(pid()) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // Fields after the command name, which is in parentheses and may hold spaces.
    std::istringstream rest(text.substr(text.rfind(')') + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
      if (i == 14) utime = std::stol(field);
      if (i == 15) stime = std::stol(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
  }

  // Measures the plugin's CPU time across a benchmark loop: construct before the loop, Report
  // after it, as the counter plugin_cpu_us (per iteration).
  class CpuMeter {
   public:
    explicit CpuMeter(const Plugin& plugin) : plugin_(plugin), start_(plugin.CpuSeconds()) {}
    void Report(benchmark::State& state) const {
      if (state.iterations() == 0) return;
      state.counters["plugin_cpu_us"] =
          (plugin_.CpuSeconds() - start_) * 1e6 / static_cast<double>(state.iterations());
    }

   private:
    const Plugin& plugin_;
    const double start_;
  };

  // A field of /proc/PID/status in KiB ("VmRSS:", "VmHWM:"); -1 when unreadable.
  long StatusKib(const char* field) const {
    std::ifstream status("/proc/" + std::to_string(pid()) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string_view(field).size()));
    }
    return -1;
  }
  // Restarts the VmHWM high-water mark from the current RSS.
  bool ResetPeak() const {
    std::ofstream clear("/proc/" + std::to_string(pid()) + "/clear_refs");
    clear << "5";
    return static_cast<bool>(clear.flush());
  }

 private:
  Plugin() {
    auto process = support::PluginProcess::Launch({.env = support::WithoutProviderEnv()});
    if (!process) {
      std::fprintf(stderr, "plugin launch failed: %s\n", process.error().message().c_str());
      return;
    }
    process_ = std::move(*process);
    auto channel = process_->Channel();
    provider_ = vnplugin5::Provider::NewStub(channel);
    health_ = grpc::health::v1::Health::NewStub(channel);
    vnplugin5::GetProviderSchema::Response schema;
    Call(&vnplugin5::Provider::Stub::GetSchema, vnplugin5::GetProviderSchema::Request(), &schema);
  }

  static std::unique_ptr<Plugin>& instance() {
    static std::unique_ptr<Plugin> plugin;
    return plugin;
  }

  std::unique_ptr<support::PluginProcess> process_;
  std::unique_ptr<vnplugin5::Provider::Stub> provider_;
  std::unique_ptr<grpc::health::v1::Health::Stub> health_;
};

// One line of the closing summary: the real time per iteration of `numerator` over the sum of
// `denominator`'s terms (benchmark name and factor), beside the target ratio (0: none).
struct Ratio {
  std::string label;
  std::string numerator;
  std::vector<std::pair<std::string, double>> denominator;
  double target = 0;
};

// The console report (tables, no colours), keeping every run's real time per iteration for the
// ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (!run.error_occurred) {
        seconds_[run.benchmark_name()] =
            run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // Prints each ratio whose runs all took place.
  void PrintRatios(const std::vector<Ratio>& ratios) const {
    std::printf("\n%-62s %9s %9s\n", "ratio", "measured", "target");
    for (const Ratio& r : ratios) {
      auto top = seconds_.find(r.numerator);
      double bottom = 0;
      bool complete = top != seconds_.end();
      for (const auto& [name, factor] : r.denominator) {
        auto it = seconds_.find(name);
        complete = complete && it != seconds_.end();
        if (it != seconds_.end()) bottom += factor * it->second;
      }
      if (!complete || bottom <= 0) continue;
      const std::string target = r.target > 0 ? absl::StrFormat("<= %.2fx", r.target) : "-";
      std::printf("%-62s %8.2fx %9s\n", r.label.c_str(), top->second / bottom, target.c_str());
    }
  }

 private:
  std::map<std::string, double> seconds_;
};

inline int RunWithRatios(int argc, char** argv, const std::vector<Ratio>& ratios) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  Plugin::ShutDown();
  reporter.PrintRatios(ratios);
  benchmark::Shutdown();
  return 0;
}

}  // namespace bench
