// Runs plugin-host (built beside the plugin) as a user would, with a bounded wait, and reads
// the PowerDNS server directly with libcurl to check what a run left there.
#pragma once

#include <curl/curl.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace e2e_host {

inline std::string HostExecutable() {
  return (std::filesystem::path(PLUGIN_EXECUTABLE).parent_path() / "plugin-host").string();
}

struct HostRun {
  int status = -1;  // exit status; -1 when killed at the time limit
  std::string out, err;
  std::string all() const { return out + err; }
};

// The command line and environment of one plugin-host run: `env` (KEY=VALUE entries) added to
// the test's environment, whose PDNS_* variables are dropped first.
struct HostCommand {
  HostCommand(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    argv_s.push_back(HostExecutable());
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    for (char** e = environ; *e != nullptr; ++e) {
      if (std::strncmp(*e, "PDNS_", 5) != 0) env_s.emplace_back(*e);
    }
    env_s.insert(env_s.end(), env.begin(), env.end());
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);
  }
  std::vector<std::string> argv_s, env_s;
  std::vector<char*> argv, envp;
};

// Runs plugin-host ARGS in `dir` with `env` added to the environment (KEY=VALUE entries;
// PDNS_* variables of the test process are dropped first). Killed by its PID after `limit`.
// `on_output` sees what was read so far, with the PID, after each read.
inline HostRun RunHost(const std::vector<std::string>& args, const std::string& dir,
                       const std::vector<std::string>& env,
                       std::chrono::seconds limit = std::chrono::seconds(120),
                       const std::function<void(const HostRun&, pid_t)>& on_output = {}) {
  HostCommand command(args, env);
  std::vector<char*>& argv = command.argv;
  std::vector<char*>& envp = command.envp;

  HostRun run;
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return run;
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    dup2(out[1], 1);
    dup2(err[1], 2);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  auto deadline = std::chrono::steady_clock::now() + limit;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  int open_fds = 2;
  bool killed = false;
  while (open_fds > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) {
      kill(pid, SIGKILL);
      killed = true;
      break;
    }
    if (poll(fds, 2, static_cast<int>(left)) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[8192];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      }
    }
    if (on_output) on_output(run, pid);
  }
  for (auto& f : fds) {
    if (f.fd >= 0) close(f.fd);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  run.status = !killed && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// Runs plugin-host as RunHost does, but on a pseudo-terminal, as a person at a terminal would:
// standard input, output and error are the terminal, all of it collected in `out` (line ends
// as "\n"). Once the output shows `prompt`, types `answer` and Enter.
inline HostRun RunHostOnTerminal(const std::vector<std::string>& args, const std::string& dir,
                                 const std::vector<std::string>& env, const std::string& answer,
                                 const std::string& prompt = "goes ahead: ",
                                 std::chrono::seconds limit = std::chrono::seconds(120)) {
  HostCommand command(args, env);
  HostRun run;
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) return run;
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    execve(command.argv[0], command.argv.data(), command.envp.data());
    _exit(127);
  }
  auto deadline = std::chrono::steady_clock::now() + limit;
  bool answered = false, killed = false;
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) {
      kill(pid, SIGKILL);
      killed = true;
      break;
    }
    pollfd fd = {master, POLLIN, 0};
    if (poll(&fd, 1, static_cast<int>(left)) < 0 && errno != EINTR) break;
    if (fd.revents == 0) continue;
    char buf[8192];
    ssize_t n = read(master, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // EIO: the terminal's last user is gone
    run.out.append(buf, static_cast<size_t>(n));
    if (!answered && run.out.find(prompt) != std::string::npos) {
      std::string typed = answer + "\n";
      if (write(master, typed.data(), typed.size()) != static_cast<ssize_t>(typed.size())) break;
      answered = true;
    }
  }
  close(master);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  run.status = !killed && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  for (size_t pos = 0; (pos = run.out.find("\r\n", pos)) != std::string::npos;) {
    run.out.erase(pos, 1);
  }
  return run;
}

inline void WriteText(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

inline std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

struct HttpAnswer {
  long status = 0;
  std::string body;
};

// `method` of `url` with the API key header and `body` (JSON, if any); status 0 when the
// request failed.
inline HttpAnswer HttpSend(const std::string& method, const std::string& url,
                           const std::string& api_key, const std::string& body = "") {
  HttpAnswer answer;
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return answer;
  std::string header = "X-API-Key: " + api_key;
  curl_slist* headers = curl_slist_append(nullptr, header.c_str());
  if (!body.empty()) {
    headers = curl_slist_append(headers, "Content-Type: application/json");
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
  }
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
  curl_easy_setopt(
      curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t n, void* body) -> size_t {
        static_cast<std::string*>(body)->append(data, size * n);
        return size * n;
      });
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
  if (curl_easy_perform(curl) == CURLE_OK) {
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return answer;
}

inline HttpAnswer HttpGet(const std::string& url, const std::string& api_key) {
  return HttpSend("GET", url, api_key);
}

}  // namespace e2e_host
