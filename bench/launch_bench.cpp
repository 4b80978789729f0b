// Start-up as the host pays it: exec to the handshake line, and resident memory right after
// the line, for the plugin beside floors launched the same way in the same run: a C program
// that prints a line (the exec floor), a grpc++ server with one health service with the gRPC
// stack and libstdc++ linked statically (the gRPC floor), and the same server with libstdc++
// and simdjson shared, as the plugin has them (Debian ships simdjson only shared).
//
//   cmake -S . -B build-bench -DBUILD_BENCH=ON && cmake --build build-bench --target launch_bench
//   build-bench/bench/launch_bench
//
// Each iteration launches the three in turn (rotating the order), so drift on the machine
// touches all alike. Counters are medians over the iterations: *_ms exec to line, *_rss_MiB
// VmRSS once the line is read; plugin_x_grpc is the plugin's median over the gRPC floor's.
// *_shared_std is the floor with libstdc++ and simdjson shared.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "plugin/serve.h"
#include "rpc/launcher.h"

namespace {

struct Sample {
  double ms = 0;
  double rss_mib = 0;
};

double vmRssMib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024.0;
  }
  return -1;
}

// Launches `path` as the host does, times it to its handshake line, reads its RSS, kills it.
std::optional<Sample> launchOnce(const char* path) {
  const auto start = std::chrono::steady_clock::now();
  auto process = plugin_host::PluginProcess::Start({
      .executable = path,
      .cookie_key = std::string(plugin::kMagicCookieKey),
      .cookie_value = std::string(plugin::kMagicCookieValue),
      .mtls = false,
  });
  if (!process || !(*process)->AwaitHandshake(std::chrono::seconds(10))) return std::nullopt;
  const auto end = std::chrono::steady_clock::now();
  const Sample sample{std::chrono::duration<double, std::milli>(end - start).count(),
                      vmRssMib((*process)->pid())};
  const std::string socket = (*process)->handshake().address;
  process->reset();  // killed by its PID
  // A killed server leaves its socket behind.
  struct stat st;
  if (::lstat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(socket.c_str());
  return sample;
}

// The medians of the last run, for the summary.
struct Medians {
  double exec_floor_ms = 0, grpc_floor_ms = 0, shared_std_ms = 0, plugin_ms = 0;
  double grpc_floor_rss = 0, shared_std_rss = 0, plugin_rss = 0;
};
Medians& medians() {
  static Medians m;
  return m;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

void BM_LaunchSideBySide(benchmark::State& state) {
  struct Program {
    const char* name;
    const char* path;
    std::vector<double> ms;
    std::vector<double> rss;
  };
  std::array<Program, 4> programs = {{{"exec_floor", EXEC_FLOOR, {}, {}},
                                      {"grpc_floor", GRPC_FLOOR, {}, {}},
                                      {"grpc_floor_shared_std", GRPC_FLOOR_SHARED_STD, {}, {}},
                                      {"plugin", PLUGIN_EXECUTABLE, {}, {}}}};
  const Program& exec_floor = programs[0];
  const Program& grpc_floor = programs[1];
  const Program& shared_std = programs[2];
  const Program& plugin = programs[3];
  // Warm the page cache so the first timed launch pays no disk reads.
  for (Program& p : programs) {
    for (int i = 0; i < 3; ++i) launchOnce(p.path);
  }
  size_t round = 0;
  for (auto _ : state) {
    double plugin_ms = 0;
    for (size_t k = 0; k < programs.size(); ++k) {
      Program& p = programs[(round + k) % programs.size()];
      auto sample = launchOnce(p.path);
      if (!sample) {
        state.SkipWithError((std::string("no line from ") + p.path).c_str());
        return;
      }
      p.ms.push_back(sample->ms);
      p.rss.push_back(sample->rss_mib);
      if (&p == &plugin) plugin_ms = sample->ms;
    }
    state.SetIterationTime(plugin_ms / 1000.0);
    ++round;
  }
  for (const Program& p : programs) {
    state.counters[std::string(p.name) + "_ms"] = median(p.ms);
    if (&p != &exec_floor) state.counters[std::string(p.name) + "_rss_MiB"] = median(p.rss);
  }
  state.counters["plugin_x_grpc"] = median(plugin.ms) / median(grpc_floor.ms);
  medians() = {.exec_floor_ms = median(exec_floor.ms),
               .grpc_floor_ms = median(grpc_floor.ms),
               .shared_std_ms = median(shared_std.ms),
               .plugin_ms = median(plugin.ms),
               .grpc_floor_rss = median(grpc_floor.rss),
               .shared_std_rss = median(shared_std.rss),
               .plugin_rss = median(plugin.rss)};
}

BENCHMARK(BM_LaunchSideBySide)->UseManualTime()->Iterations(100)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const Medians& m = medians();
  if (m.grpc_floor_ms <= 0) return 1;
  std::printf("\n%-62s %9s %9s\n", "ratio", "measured", "target");
  std::printf("%-62s %8.2fx %9s\n", "plugin exec to handshake / gRPC floor",
              m.plugin_ms / m.grpc_floor_ms, "<= 1.15x");
  std::printf("%-62s %8.2fx %9s\n", "plugin / gRPC floor with shared libstdc++ and simdjson",
              m.plugin_ms / m.shared_std_ms, "-");
  std::printf("%-62s %8.2fx %9s\n", "gRPC floor / exec floor", m.grpc_floor_ms / m.exec_floor_ms,
              "-");
  std::printf("%-62s %5.1f MiB %9s\n", "plugin RSS after start", m.plugin_rss, "< 12 MB");
  std::printf("%-62s %5.1f MiB %9s\n", "gRPC floor RSS after start", m.grpc_floor_rss, "-");
  std::printf("%-62s %5.1f MiB %9s\n", "gRPC floor with shared libstdc++ and simdjson, RSS",
              m.shared_std_rss, "-");
  return 0;
}
