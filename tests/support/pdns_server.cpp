/*
 * Starts PowerDNS servers by running a script and ties their life to this process. Launch makes a
 * temporary directory, passes it to the script through RunStart, picks values out of the
 * NAME=value output with Field, then hands the PIDs and the directory to a Watcher. The watcher
 * comes last because it needs the PIDs the script printed. The server object holds it as stopper_,
 * so destroying the object closes the pipe the watcher waits on. Start gives the caller a server
 * of its own, while Shared keeps one per distinct set of options in a static map until exit.
 */
#include "support/pdns_server.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <string_view>
#include <vector>

#include "absl/strings/str_cat.h"

extern char** environ;

namespace support {
namespace {

constexpr const char* kScript = PROJECT_SOURCE_DIR "/scripts/pdns";

// An empty TMPDIR counts as unset; otherwise the directory template would land in the root
// directory.
std::string TempBase() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

// Runs scripts/pdns start DIR and returns what it printed on standard output. Its standard
// error (which never holds the key) goes to ours.
base::Result<std::string> RunStart(const std::string& dir, const StartOptions& start) {
  const ServerOptions& options = start.server;
  int out[2];
  // Close-on-exec keeps both pipe ends out of the spawned programs; the copy that adddup2 puts on
  // the child's standard output does not carry the flag, so that one survives the exec.
  if (pipe2(out, O_CLOEXEC) != 0) return base::Fail(std::string("pipe: ") + std::strerror(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  std::vector<const char*> argv = {kScript,     "start",
                                   "--backend", BackendName(options.backend),
                                   "--version", VersionName(options.version)};
  if (options.dnssec == Dnssec::kOn) argv.push_back("--dnssec");
  if (start.role != nullptr) argv.insert(argv.end(), {"--role", start.role});
  if (start.database_of != nullptr) {
    // argv only borrows its pointers: `start` and `dir` must stay alive until posix_spawn has
    // returned.
    argv.insert(argv.end(), {"--database-of", start.database_of->dir().c_str()});
  }
  argv.push_back(dir.c_str());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, kScript, &actions, nullptr, const_cast<char**>(argv.data()), environ);
  posix_spawn_file_actions_destroy(&actions);
  // Our copy of the write end has to go before the read loop, or read would wait forever for an
  // end of file that we ourselves hold back.
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    return base::Fail(absl::StrFormat("cannot run %s: %s", kScript, std::strerror(rc)));
  }
  // Drain the pipe before waiting for the exit: a script blocked on a full pipe would never end.
  // The loop finishes only when every copy of the write end is closed, so a server the script
  // leaves running must not keep this standard output.
  std::string output;
  char buffer[4096];
  for (;;) {
    ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    output.append(buffer, n);
  }
  close(out[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // `status` is the raw wait status, so on Linux an exit code of 1 shows up as 256 in the message.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return base::Fail(absl::StrFormat("%s start %s failed (status %d)", kScript, dir, status));
  }
  return output;
}

// Returns the rest of the first line that starts with NAME=. With "PDNS_URL=u\nPDNS_PID=42\n" and
// PDNS_PID, the first line fails the prefix test, pos moves past its newline and "42" is returned.
// A missing field and an empty one both give "".
std::string Field(std::string_view output, std::string_view name) {
  std::string prefix = std::string(name) + "=";
  size_t pos = 0;
  while (pos < output.size()) {
    size_t end = output.find('\n', pos);
    if (end == std::string_view::npos) end = output.size();
    std::string_view line = output.substr(pos, end - pos);
    if (line.starts_with(prefix)) return std::string(line.substr(prefix.size()));
    pos = end + 1;
  }
  return "";
}

// Owns the watcher: a process that waits for the end of a pipe only this process holds, then
// stops the servers by PID and removes their directory. The pipe ends when this process ends in
// any way, so a crashed test leaves no server behind.
class Watcher {
 public:
  base::Status Start(const std::vector<pid_t>& pids, const std::string& dir) {
    int fds[2];
    // The write end must not leak into any other child: a copy held there would keep the watcher
    // waiting after this process has ended.
    if (pipe2(fds, O_CLOEXEC) != 0) return base::Fail(std::string("pipe: ") + std::strerror(errno));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Its own session: an interrupt aimed at the test's process group must not kill it first.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    // After -c and its script, bash takes kScript as $0, the directory as $1 and the PIDs from $2
    // on. For PIDs 41 and 42 it runs `kScript stop 41 42` once cat sees the end of the pipe. The
    // semicolons let the removal run even when stop fails.
    std::vector<std::string> args = {
        "/bin/bash", "-c", R"(cat >/dev/null; "$0" stop "${@:2}"; rm -rf -- "$1")", kScript, dir};
    for (pid_t pid : pids) args.push_back(std::to_string(pid));
    // Taken only after `args` is complete, since growing that vector could move the strings these
    // pointers refer to.
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    int rc = posix_spawn(&pid_, "/bin/bash", &actions, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[0]);
    if (rc != 0) {
      close(fds[1]);
      pid_ = 0;
      return base::Fail(std::string("cannot start watcher: ") + std::strerror(rc));
    }
    // Set only on success, so the destructor of a watcher that failed to start does nothing.
    write_end_ = fds[1];
    return base::Ok();
  }

  // At normal exit: let the watcher stop the server and wait for it, so nothing outlives us.
  ~Watcher() {
    if (write_end_ < 0) return;
    // This ends the watcher's cat; the wait below then lasts until the servers have been told to
    // stop and the directory is removed.
    close(write_end_);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }

 private:
  int write_end_ = -1;
  pid_t pid_ = 0;
};

}  // namespace

const char* BackendName(Backend backend) {
  return backend == Backend::kPostgresql ? "postgresql" : "sqlite3";
}

const char* VersionName(Version version) {
  switch (version) {
    case Version::k4_7:
      return "4.7";
    case Version::k4_9:
      return "4.9";
    case Version::k5_1:
      return "5.1";
  }
  return "?";
}

std::string ServerName(const ServerOptions& options) {
  std::string name = absl::StrCat(BackendName(options.backend), "_", VersionName(options.version));
  // gtest accepts only letters, digits and underscores in parameter names, so 5.1 on PostgreSQL
  // with DNSSEC becomes "postgresql_5_1_dnssec".
  std::replace(name.begin(), name.end(), '.', '_');
  if (options.dnssec == Dnssec::kOn) name += "_dnssec";
  return name;
}

void PrintTo(const ServerOptions& options, std::ostream* out) { *out << ServerName(options); }

std::vector<ServerOptions> Servers(const std::vector<Backend>& backends,
                                   const std::vector<Version>& versions) {
  // Versions form the outer loop: two backends on 4.7 and 5.1 give both backends on 4.7 first,
  // then both on 5.1. DNSSEC keeps its default, off.
  std::vector<ServerOptions> out;
  for (Version version : versions) {
    for (Backend backend : backends) out.push_back({.backend = backend, .version = version});
  }
  return out;
}

base::Status PdnsServer::Launch(const StartOptions& options, PdnsServer& server) {
  server.options_ = options.server;
  std::string dir = TempBase() + "/pdns-test-XXXXXX";
  // mkdtemp replaces the X's in place, so from here on `dir` holds the real name.
  if (mkdtemp(dir.data()) == nullptr) {
    return base::Fail(absl::StrFormat("mkdtemp %s: %s", dir, std::strerror(errno)));
  }
  auto output = RunStart(dir, options);
  if (!output) {
    // scripts/pdns stops what it started when it fails; the directory is ours.
    std::error_code ignored;
    // The error_code overload does not throw on a file system error, so the script's own error is
    // the one reported.
    std::filesystem::remove_all(dir, ignored);
    return base::Fail(output.error());
  }
  server.dir_ = dir;
  server.url_ = Field(*output, "PDNS_URL");
  server.api_key_ = Field(*output, "PDNS_API_KEY");
  // atoi turns the "" of a missing field into 0, which the check below rejects for the server and
  // which means "no database server" for db_pid_.
  server.pid_ = static_cast<pid_t>(std::atoi(Field(*output, "PDNS_PID").c_str()));
  server.dns_port_ = std::atoi(Field(*output, "PDNS_DNS_PORT").c_str());
  server.db_pid_ = static_cast<pid_t>(std::atoi(Field(*output, "PDNS_DB_PID").c_str()));
  std::vector<pid_t> pids = {server.pid_};
  if (server.db_pid_ > 0) pids.push_back(server.db_pid_);
  // A server on another one's database has no database process of its own to report, so a missing
  // PDNS_DB_PID is an error only for PostgreSQL with its own database.
  const bool own_database = options.database_of == nullptr;
  if (server.url_.empty() || server.api_key_.empty() || server.pid_ <= 0 ||
      (options.server.backend == Backend::kPostgresql && own_database && server.db_pid_ <= 0)) {
    return base::Fail(std::string(kScript) + " start printed no URL, key or PID");
  }
  auto watcher = std::make_shared<Watcher>();
  if (auto started = watcher->Start(pids, dir); !started) {
    // Without a watcher nothing would stop them later.
    std::vector<std::string> args = {kScript, "stop"};
    for (pid_t pid : pids) args.push_back(std::to_string(pid));
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, kScript, nullptr, nullptr, argv.data(), environ) == 0) {
      waitpid(pid, nullptr, 0);
    }
    return base::Fail(started.error());
  }
  // The shared_ptr<void> remembers how to destroy a Watcher, which lets the header leave that type
  // out.
  server.stopper_ = std::move(watcher);
  return base::Ok();
}

base::Result<std::unique_ptr<PdnsServer>> PdnsServer::Start(const StartOptions& options) {
  // The constructor is private, which rules out make_unique.
  std::unique_ptr<PdnsServer> server(new PdnsServer());
  if (auto ok = Launch(options, *server); !ok) return base::Fail(ok.error());
  return server;
}

base::Result<const PdnsServer*> PdnsServer::Shared(const ServerOptions& options) {
  struct Instance {
    PdnsServer server;  // destroyed at exit: its watcher then stops it
    std::once_flag once;
    base::Result<const PdnsServer*> shared = base::Fail("not started");
  };
  // Nodes of a map stay put.
  static std::mutex mutex;
  static std::map<ServerOptions, Instance> instances;
  Instance* found;
  {
    // The lock covers only the lookup. The slow start runs under the instance's own once_flag, so
    // servers with different options can start side by side while callers with equal options wait
    // for the same one.
    std::lock_guard lock(mutex);
    found = &instances[options];
  }
  Instance& instance = *found;
  // The callback returns normally on failure too, which marks the flag as done: a failed start is
  // not tried again and its error stays in `shared`.
  std::call_once(instance.once, [&] {
    if (auto ok = Launch({.server = options}, instance.server); !ok) {
      instance.shared = base::Fail(ok.error());
    } else {
      instance.shared = &instance.server;
    }
  });
  return instance.shared;
}

}  // namespace support
