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
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr char kCookie[] =
    "VN_PLUGIN_MAGIC_COOKIE=18d2ecbb8623bbf0d71ed6f2b58c170139b20cc8c576c598cbcd0306d4b22778";

struct Sample {
  double ms = 0;
  double rss_mib = 0;
};

// The environment of every launch: ours, with the host's launch variables.
std::vector<std::string> launchEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view entry(*e);
    if (entry.starts_with("VN_PLUGIN_MAGIC_COOKIE=") ||
        entry.starts_with("PLUGIN_PROTOCOL_VERSIONS=") ||
        entry.starts_with("PLUGIN_CLIENT_CERT=")) {
      continue;
    }
    env.emplace_back(entry);
  }
  env.emplace_back(kCookie);
  env.emplace_back("PLUGIN_PROTOCOL_VERSIONS=5");
  return env;
}

double vmRssMib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024.0;
  }
  return -1;
}

// Field 4 of a handshake line: the socket path, left behind by a killed server.
std::string socketPath(const std::string& line) {
  size_t start = 0;
  for (int i = 0; i < 3 && start != std::string::npos; ++i) start = line.find('|', start) + 1;
  if (start == 0) return "";
  return line.substr(start, line.find('|', start) - start);
}

// Launches `path`, times exec to the first line feed on its stdout, reads its RSS, kills it.
std::optional<Sample> launchOnce(const char* path, std::vector<char*>& envp) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  char* argv[] = {const_cast<char*>(path), nullptr};

  const auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, path, &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned != 0) {
    ::close(out[0]);
    return std::nullopt;
  }
  std::string line;
  char buffer[4096];
  while (line.find('\n') == std::string::npos) {
    pollfd fd{.fd = out[0], .events = POLLIN, .revents = 0};
    if (::poll(&fd, 1, 10'000) <= 0) break;
    const ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    line.append(buffer, static_cast<size_t>(n));
  }
  const auto end = std::chrono::steady_clock::now();
  std::optional<Sample> sample;
  if (line.find('\n') != std::string::npos) {
    sample = Sample{std::chrono::duration<double, std::milli>(end - start).count(), vmRssMib(pid)};
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  ::close(out[0]);
  struct stat st;
  const std::string socket = socketPath(line);
  if (!socket.empty() && ::lstat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
    ::unlink(socket.c_str());
  }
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
  std::vector<std::string> env = launchEnvironment();
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  // Warm the page cache so the first timed launch pays no disk reads.
  for (Program& p : programs) {
    for (int i = 0; i < 3; ++i) launchOnce(p.path, envp);
  }
  size_t round = 0;
  for (auto _ : state) {
    double plugin_ms = 0;
    for (size_t k = 0; k < programs.size(); ++k) {
      Program& p = programs[(round + k) % programs.size()];
      auto sample = launchOnce(p.path, envp);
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
