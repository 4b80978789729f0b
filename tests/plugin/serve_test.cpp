// The built executable, launched as the host launches it.
#include "plugin/serve.h"

#include <fcntl.h>
#include <grp.h>
#include <grpcpp/client_context.h>
#include <grpcpp/create_channel.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "health.grpc.pb.h"
#include "plugin.grpc.pb.h"
#include "plugin/mtls.h"
#include "support/plugin_launcher.h"
#include "vnplugin5.grpc.pb.h"

// Starts the real plugin executable for each test and checks what a host sees of it: exit status,
// stdout, stderr events, the socket on disk and the gRPC services behind it. Most tests go through
// PluginProcess. RawPlugin forks and execs by hand where the parentage, the uid or the PID
// namespace matters. In both cases the handshake line comes first, because it carries the socket
// address that channels are built from. Cleanup is judged by whether the TMPDIR given to the
// plugin is empty afterwards.
extern char** environ;

namespace plugin {
namespace {

using grpc::health::v1::Health;
using grpc::health::v1::HealthCheckRequest;
using grpc::health::v1::HealthCheckResponse;
using std::chrono::milliseconds;
using std::chrono::seconds;
using support::LaunchOptions;
using support::PluginProcess;

// Compared with the whole of stderr, so a log event written before or after the refusal fails the
// test as well.
constexpr char kRefusalText[] =
    "This binary is a plugin. These are not meant to be executed directly.\n"
    "Please execute the program that consumes these plugins, which will\n"
    "load any plugins automatically\n";

// A fresh directory for the socket, removed with everything in it.
class TempDir {
 public:
  // mkdtemp replaces the X's inside `pattern` itself and returns a pointer into it, so the pattern
  // must be a writable string and the result is copied into path_ before it goes out of scope.
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "plugin-test-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  // Also clears what a plugin ended by SIGKILL leaves behind. Tests declare the TempDir before the
  // plugin, so that the plugin is destroyed first and the directory is not removed under a running
  // process.
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Answers null after a failed launch. EXPECT records the failure but does not stop the test, so
// callers follow up with ASSERT_TRUE before using the pointer.
std::unique_ptr<PluginProcess> MustLaunch(LaunchOptions options = {}) {
  auto plugin = PluginProcess::Launch(options);
  EXPECT_TRUE(plugin) << plugin.error().message();
  return plugin ? std::move(*plugin) : nullptr;
}

// Makes one health call with a deadline of 10 s, so that a plugin that hangs turns into a failed
// status instead of a hung test. `response` has meaning only when the returned status is OK.
grpc::Status Check(const std::shared_ptr<grpc::Channel>& channel, const std::string& service,
                   HealthCheckResponse* response) {
  grpc::ClientContext context;
  context.set_deadline(std::chrono::system_clock::now() + seconds(10));
  HealthCheckRequest request;
  request.set_service(service);
  return Health::NewStub(channel)->Check(&context, request, response);
}

// `line` with the value of "@timestamp" replaced by "T", provided it has the RFC 3339 form
// with six fractional digits; `line` unchanged otherwise.
std::string MaskTimestamp(const std::string& line) {
  const std::string key = "\"@timestamp\":\"";
  const size_t start = line.find(key);
  if (start == line.npos) return line;
  const size_t value = start + key.size();
  const size_t end = line.find('"', value);
  if (end == line.npos) return line;
  const std::string ts = line.substr(value, end - value);
  // In the shape a 'd' stands for any digit and every other character for itself. It is 26
  // characters long, so a whole timestamp has 27 with "Z" (2024-01-02T03:04:05.123456Z) or 32 with
  // an offset such as "+02:00".
  const std::string shape = "dddd-dd-ddTdd:dd:dd.dddddd";
  // The length is settled before the loop, which keeps ts[i] within bounds for every i of the
  // shape.
  bool ok = ts.size() == shape.size() + 1 || ts.size() == shape.size() + 6;
  for (size_t i = 0; ok && i < shape.size(); ++i) {
    ok = shape[i] == 'd' ? std::isdigit(static_cast<unsigned char>(ts[i])) != 0 : ts[i] == shape[i];
  }
  // Taken only when the first part matched: substr throws when its start lies beyond the end, as
  // it would for a timestamp shorter than the shape.
  const std::string zone = ok ? ts.substr(shape.size()) : "";
  ok = ok && (zone == "Z" || (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') &&
                              std::isdigit(static_cast<unsigned char>(zone[1])) &&
                              std::isdigit(static_cast<unsigned char>(zone[2])) && zone[3] == ':' &&
                              std::isdigit(static_cast<unsigned char>(zone[4])) &&
                              std::isdigit(static_cast<unsigned char>(zone[5]))));
  // `end` is the closing quote, so the quote stays in the result. A malformed timestamp stays in
  // the line and makes the caller's exact comparison fail with the real text on show.
  return ok ? line.substr(0, value) + "T" + line.substr(end) : line;
}

// lstat does not follow links, so a symlink that points to a socket does not count. A missing path
// gives false.
bool IsSocket(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// The JSON event lines of `err` whose "@message" is `message`.
std::vector<std::string> Events(std::string_view err, std::string_view message) {
  std::vector<std::string> lines;
  // The quotes on both sides make this a match of the whole message: "plugin address" does not
  // find "plugin address in use". The message is compared as it stands in the JSON, so one with
  // characters that JSON escapes must be passed in escaped form.
  const std::string needle = "\"@message\":\"" + std::string(message) + "\"";
  size_t start = 0;
  // Only lines closed by a newline are looked at. A last line caught half written, while the
  // plugin is still running, is left out until it is complete.
  for (size_t end; (end = err.find('\n', start)) != err.npos; start = end + 1) {
    std::string line(err.substr(start, end - start));
    if (line.find(needle) != line.npos) lines.push_back(std::move(line));
  }
  return lines;
}

// Serves as uid and gid alike. The set*id calls take plain numbers, so no account of that id has
// to exist.
constexpr uid_t kNobody = 65534;

// The plugin started by fork and exec without the launcher's parent-death signal: from this
// process (as another uid if asked), from an intermediate child that does nothing but wait, so
// that a test can kill the plugin's parent, or as the child of pid 1 of a PID namespace of its
// own. Its stderr goes to /dev/null but in the namespace, where Stderr() reads it. Every
// process still running when this goes is killed by its PID.
class RawPlugin {
 public:
  // The delegated constructor builds the environment and opens the descriptors before the fork, so
  // the child only has to call Exec. The parent then closes its copy of the write end; otherwise
  // ReadHandshake would never see the end of the pipe when the plugin dies without a line.
  explicit RawPlugin(const std::string& tmpdir, std::optional<uid_t> uid = std::nullopt)
      : RawPlugin(Prepare{}, tmpdir, {}) {
    pid_ = fork();
    if (pid_ == 0) Exec(uid ? &*uid : nullptr);
    close(out_[1]);
  }

  // The plugin's parent is pid 1 of a new PID namespace, as under a host that runs as pid 1 in
  // a container, or in the place of a launcher that has ended. pid() is then a process of this
  // one that ends with the plugin's status; killing it ends the namespace. REQUIRES:
  // CanMakePidNamespace().
  static std::unique_ptr<RawPlugin> UnderPidOne(const std::string& tmpdir,
                                                std::vector<std::string> env) {
    std::unique_ptr<RawPlugin> plugin(new RawPlugin(Prepare{}, tmpdir, std::move(env)));
    // With both ends at -1, Exec falls back to /dev/null for stderr and Stderr() returns an empty
    // string.
    if (pipe2(plugin->err_, O_CLOEXEC) != 0) plugin->err_[0] = plugin->err_[1] = -1;
    // Three processes come out of this: pid_ here, pid 1 of the new namespace below it, and the
    // plugin as the child of pid 1. Each waits for the next and exits with its status, so a plugin
    // killed by signal 9 shows up as 137 at pid 1, at pid_ and in WaitForExit.
    plugin->pid_ = fork();
    if (plugin->pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      // unshare moves only children forked later into the new namespace, not the caller. The fork
      // that follows is therefore the one that becomes pid 1.
      if (unshare(CLONE_NEWPID) != 0) _exit(125);
      _exit(Waited(fork(), [&] {
        prctl(PR_SET_PDEATHSIG, SIGKILL);  // pid 1: the namespace ends with it
        _exit(Waited(fork(), [&] { plugin->Exec(nullptr); }));
      }));
    }
    close(plugin->out_[1]);
    // Stderr() reads to the end of the pipe, which comes only when no write end is left open, this
    // process's own included.
    close(plugin->err_[1]);
    return plugin;
  }

  // Tried in a throwaway child, because a successful unshare here would put every later child of
  // the test process into the new namespace. A failed fork counts as no.
  static bool CanMakePidNamespace() {
    const pid_t pid = fork();
    if (pid == 0) _exit(unshare(CLONE_NEWPID) == 0 ? 0 : 1);
    int status = 1;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
  }

  static std::unique_ptr<RawPlugin> ThroughIntermediate(const std::string& tmpdir) {
    std::unique_ptr<RawPlugin> plugin(new RawPlugin(Prepare{}, tmpdir, {}));
    int pid_pipe[2];
    if (pipe2(pid_pipe, O_CLOEXEC) != 0) return plugin;
    // Taken before the fork so that the child has something to compare getppid() with.
    const pid_t test = getpid();
    plugin->intermediate_ = fork();
    if (plugin->intermediate_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);  // gone with the test
      // The death signal is sent only for a parent that dies after prctl. If the test ended
      // between fork and prctl, the child would wait for ever, and the changed parent PID gives
      // that away.
      if (getppid() != test) _exit(127);
      const pid_t pid = fork();
      if (pid == 0) plugin->Exec(nullptr);
      // Only the process that forked the plugin learns its PID, so it is sent to the test through
      // the pipe. A failed fork sends -1, which leaves pid_ marked as no process.
      [[maybe_unused]] ssize_t n = write(pid_pipe[1], &pid, sizeof pid);
      for (;;) pause();
    }
    // Without this close the read below would block for ever if the intermediate ended before
    // writing. With it the read returns 0 and pid_ becomes -1.
    close(pid_pipe[1]);
    close(plugin->out_[1]);
    if (read(pid_pipe[0], &plugin->pid_, sizeof plugin->pid_) != sizeof plugin->pid_) {
      plugin->pid_ = -1;
    }
    close(pid_pipe[0]);
    return plugin;
  }

  // argv_ and envp_ point into this object's own strings, and the object owns descriptors and
  // processes, so a copy would hold foreign pointers and close or kill things twice.
  RawPlugin(const RawPlugin&) = delete;
  RawPlugin& operator=(const RawPlugin&) = delete;
  ~RawPlugin() {
    // Once the status has been collected the kernel may give the PID to another process, so
    // nothing is signalled then. The test for a positive PID matters too: kill with -1 reaches
    // every process the caller may signal.
    if (pid_ > 0 && !exit_status_) {
      kill(pid_, SIGKILL);
      WaitForExit(seconds(10));
    }
    KillIntermediate();
    // Descriptors that were never opened are still -1, for which close just returns an error.
    for (int fd : {out_[0], err_[0], null_}) close(fd);
  }

  // What the plugin wrote to stderr, once it has ended (in a namespace only).
  std::string Stderr() {
    std::string err;
    char buffer[512];
    // Blocks until the last holder of the write end is gone, hence the need for the plugin to have
    // ended first. The pipe is emptied by it, so a second call returns nothing.
    for (ssize_t n; (n = read(err_[0], buffer, sizeof buffer)) > 0;) {
      err.append(buffer, static_cast<size_t>(n));
    }
    return err;
  }

  // Reads the handshake line; false when none comes within 10 s.
  bool ReadHandshake() {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + seconds(10);
    // A pipe may hand over the line in pieces, so they are collected up to the newline. The
    // deadline is fixed before the loop and each poll gets only the time left, which keeps the
    // total at 10 s however many pieces come.
    while (line.find('\n') == std::string::npos) {
      const auto left =
          std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd readable{out_[0], POLLIN, 0};
      if (left.count() <= 0 || poll(&readable, 1, static_cast<int>(left.count())) != 1) {
        return false;
      }
      char buffer[512];
      const ssize_t n = read(out_[0], buffer, sizeof buffer);
      // Zero is the end of the pipe: the plugin has ended, or closed stdout, before it completed a
      // line.
      if (n <= 0) return false;
      line.append(buffer, static_cast<size_t>(n));
    }
    auto handshake = plugin_host::ParseHandshake(line.substr(0, line.find('\n')), false);
    if (!handshake) return false;
    handshake_ = *handshake;
    return true;
  }

  pid_t pid() const { return pid_; }
  const plugin_host::Handshake& handshake() const { return handshake_; }
  // Needs a successful ReadHandshake, which fills in the address. Plain credentials fit because
  // the constructor drops inherited PLUGIN_ variables, PLUGIN_CLIENT_CERT among them.
  std::shared_ptr<grpc::Channel> Channel() const {
    return grpc::CreateChannel("unix:" + handshake_.address, grpc::InsecureChannelCredentials());
  }

  // May be called more than once, as the test and the destructor both do. By the time it returns
  // the intermediate is dead and reaped, so the plugin already has a new parent.
  void KillIntermediate() {
    if (intermediate_ <= 0) return;
    kill(intermediate_, SIGKILL);
    waitpid(intermediate_, nullptr, 0);
    intermediate_ = -1;
  }

  // The exit status (128 + N after signal N) once the plugin, a child of this process, has
  // ended within `timeout`; else -1.
  int WaitForExit(milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // waitpid reports the end of a child only once, so the status is kept and later calls answer
    // from it.
    while (!exit_status_) {
      int status = 0;
      const pid_t done = waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      } else if ((done < 0 && errno != EINTR) || std::chrono::steady_clock::now() >= deadline) {
        return -1;
      } else {
        std::this_thread::sleep_for(milliseconds(5));
      }
    }
    return *exit_status_;
  }

 private:
  // Prepares everything the forked children use: they may only make async-signal-safe calls.
  struct Prepare {};
  // The tag type only keeps this constructor apart from the public one. Inherited TMPDIR and
  // PLUGIN_ entries are left out so that the caller's surroundings cannot steer the plugin; the
  // entries passed in `env` are not filtered and may set PLUGIN_ variables.
  RawPlugin(Prepare, const std::string& tmpdir, std::vector<std::string> env)
      : env_(std::move(env)) {
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string_view text(*entry);
      if (!text.starts_with("TMPDIR=") && !text.starts_with("PLUGIN_")) env_.emplace_back(text);
    }
    env_.push_back(std::string(kMagicCookieKey) + "=" + std::string(kMagicCookieValue));
    env_.push_back("PLUGIN_PROTOCOL_VERSIONS=5");
    env_.push_back("TMPDIR=" + tmpdir);
    // Pointers are taken only once env_ is complete: a later push_back could move the strings and
    // leave envp_ pointing to freed memory.
    for (std::string& entry : env_) envp_.push_back(entry.data());
    envp_.push_back(nullptr);
    argv_[0] = executable_.data();
    null_ = open("/dev/null", O_RDWR | O_CLOEXEC);
    // Close-on-exec keeps these ends out of other programs the test starts, where a stray write
    // end would hold the pipe open.
    if (pipe2(out_, O_CLOEXEC) != 0) out_[0] = out_[1] = -1;
  }

  [[noreturn]] void Exec(const uid_t* uid) {
    // An ignored signal stays ignored across execve, and TlsHandshake sets SIGPIPE to ignored for
    // the whole test process. Resetting them gives the plugin the same start in whatever order the
    // tests run.
    for (int signal : {SIGHUP, SIGPIPE, SIGTERM}) ::signal(signal, SIG_DFL);
    // The uid goes last, since a process that has given up root may no longer change its groups.
    // Status 126 tells this failure from 127, a failed execve.
    if (uid != nullptr && (setgroups(0, nullptr) != 0 || setresgid(*uid, *uid, *uid) != 0 ||
                           setresuid(*uid, *uid, *uid) != 0)) {
      _exit(126);
    }
    // dup2 clears close-on-exec on the copy, so descriptors 0 to 2 survive execve while the
    // originals close.
    dup2(null_, STDIN_FILENO);
    dup2(out_[1], STDOUT_FILENO);
    dup2(err_[1] >= 0 ? err_[1] : null_, STDERR_FILENO);
    execve(argv_[0], argv_, envp_.data());
    _exit(127);
  }

  // In a child: runs `child` in a fork of it, waits for it and answers its status as an exit
  // status (128 + N after signal N), or 127 when the fork failed.
  template <typename Child>
  static int Waited(pid_t pid, const Child& child) {
    // The caller forks in the argument, so this function runs in both processes. `child` must not
    // return: it ends in _exit or execve, or the fork would go on to the waitpid below.
    if (pid == 0) child();
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return 127;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  std::string executable_ = PLUGIN_EXECUTABLE;
  char* argv_[2] = {nullptr, nullptr};
  std::vector<std::string> env_;
  std::vector<char*> envp_;
  int null_ = -1;
  int out_[2] = {-1, -1};
  int err_[2] = {-1, -1};
  pid_t pid_ = -1;
  pid_t intermediate_ = -1;
  // Empty as long as the plugin has not been reaped. The destructor takes that as leave to signal
  // pid_.
  std::optional<int> exit_status_;
  plugin_host::Handshake handshake_;
};

// Every run must end in the same way: status 1, nothing on stdout and the refusal text alone on
// stderr.
TEST(LaunchTest, RefusesWithoutTheCookie) {
  const std::string cookie(kMagicCookieValue);
  std::string one_off = cookie;
  // Puts in a letter that is sure to differ from the one in place, so the cookie keeps its length
  // and is wrong in one position.
  one_off[10] = one_off[10] == 'a' ? 'b' : 'a';
  struct Case {
    const char* name;
    std::optional<std::string> cookie;
  };
  // The longer and shorter values share a prefix with the real cookie, so a check that stopped at
  // the end of the shorter string would let one of them in.
  const Case kCases[] = {
      {"unset", std::nullopt},           {"empty", ""},
      {"one character off", one_off},    {"longer", cookie + "a"},
      {"shorter", cookie.substr(0, 63)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto run = PluginProcess::Run({.env = {{std::string(kMagicCookieKey), c.cookie}}});
    ASSERT_TRUE(run) << run.error().message();
    EXPECT_EQ(run->exit_status, 1);
    EXPECT_EQ(run->out, "");
    EXPECT_EQ(run->err, kRefusalText);
  }
}

// The plugin answers with version 5 whatever the host lists, even "4" or "6" alone. Entries that
// do not parse are reported and passed over, and the launch still succeeds.
TEST(LaunchTest, NegotiatesVersionFiveForEveryHost) {
  struct Case {
    std::optional<std::string> versions;
    std::string invalid_text;  // written before anything else, a line each
  };
  // The list is split at commas and nothing is trimmed: "x\"y, 5" gives the entries x"y and " 5",
  // and the leading space makes the second one invalid. The reports come in list order with quotes
  // escaped.
  const Case kCases[] = {
      {std::nullopt, ""},
      {"", ""},
      {"4", ""},
      {"5", ""},
      {"4,5", ""},
      {"6", ""},
      {"5,x", "server sent invalid plugin version \"x\"\n"},
      {"x\"y, 5",
       "server sent invalid plugin version \"x\\\"y\"\n"
       "server sent invalid plugin version \" 5\"\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.versions.value_or("(unset)"));
    auto plugin = MustLaunch({.env = {{"PLUGIN_PROTOCOL_VERSIONS", c.versions}}});
    ASSERT_TRUE(plugin);
    EXPECT_EQ(plugin->handshake().protocol_version, "5");
    EXPECT_EQ(plugin->handshake().protocol, "grpc");
    const std::string err = plugin->Stderr();
    // The `{"` directly after the expected text shows that the first JSON event follows at once,
    // with no further report between them. For an empty text stderr has to open with an event.
    EXPECT_TRUE(err.starts_with(c.invalid_text + "{\"")) << err;
    EXPECT_EQ(plugin->Shutdown(), 0);
  }
}

TEST(LaunchTest, HandshakeNamesASocketInTmpdirAndShutdownRemovesIt) {
  TempDir dir;
  auto plugin = MustLaunch({.env = {{"TMPDIR", dir.path()}}});
  ASSERT_TRUE(plugin);
  const plugin_host::Handshake& hs = plugin->handshake();
  EXPECT_EQ(hs.core_version, "1");
  EXPECT_EQ(hs.protocol_version, "5");
  EXPECT_EQ(hs.network, "unix");
  EXPECT_EQ(hs.protocol, "grpc");
  EXPECT_EQ(hs.server_cert, "");
  const std::filesystem::path socket_dir = std::filesystem::path(hs.address).parent_path();
  // The expected layout is TMPDIR, then a directory whose name starts with "plugin", then
  // plugin.sock, so the socket never lies in TMPDIR itself.
  EXPECT_EQ(socket_dir.parent_path(), dir.path());
  EXPECT_TRUE(socket_dir.filename().string().starts_with("plugin")) << hs.address;
  EXPECT_EQ(std::filesystem::path(hs.address).filename(), "plugin.sock");
  EXPECT_TRUE(IsSocket(hs.address));

  HealthCheckResponse response;
  EXPECT_TRUE(Check(plugin->Channel(), "plugin", &response).ok());

  const auto address_events = Events(plugin->Stderr(), "plugin address");
  ASSERT_EQ(address_events.size(), 1u);
  EXPECT_EQ(MaskTimestamp(address_events[0]),
            R"({"@level":"debug","@message":"plugin address","@timestamp":"T","address":")" +
                hs.address + R"(","network":"unix"})");

  EXPECT_EQ(plugin->Shutdown(), 0);
  EXPECT_FALSE(std::filesystem::exists(hs.address));
  // The line ends in "grpc|" because the sixth field, the server certificate, is empty without
  // TLS. It is compared after Shutdown so that later output on stdout would show as well.
  EXPECT_EQ(plugin->Stdout(), "1|5|unix|" + hs.address + "|grpc|\n")
      << "stdout carries the handshake line alone";
  const std::string err = plugin->Stderr();
  // Checks each line that has a newline; the ends_with below covers whatever follows the last one.
  for (size_t start = 0, end; (end = err.find('\n', start)) != err.npos; start = end + 1) {
    EXPECT_TRUE(err.substr(start).starts_with("{\"@level\":\"")) << "not an event: " << err;
  }
  EXPECT_TRUE(err.ends_with("}\n")) << err;
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(LaunchTest, UnusableTmpdirEndsWithInitErrorAndStatusOne) {
  TempDir dir;
  // A Unix socket path has room for 108 bytes on Linux. With a temporary directory of 23
  // characters this name already makes 23 + 1 + 100 = 124, so a directory can be created in it but
  // no socket can be bound.
  const std::string too_long = dir.path() + "/" + std::string(100, 'd');
  ASSERT_TRUE(std::filesystem::create_directory(too_long));
  const std::string file = dir.path() + "/file";
  ASSERT_TRUE(std::ofstream(file).good());
  struct Case {
    const char* name;
    std::string tmpdir;
    std::string error;  // the start of the event's "error"
  };
  const Case kCases[] = {
      {"too long for a socket address", too_long, "listen unix " + too_long + "/plugin"},
      {"missing directory", dir.path() + "/missing",
       "mkdtemp " + dir.path() + "/missing/pluginXXXXXX: No such file or directory"},
      {"a file", file, "mkdtemp " + file + "/pluginXXXXXX: Not a directory"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto run = PluginProcess::Run({.env = {{"TMPDIR", c.tmpdir}}});
    ASSERT_TRUE(run) << run.error().message();
    EXPECT_EQ(run->exit_status, 1);
    EXPECT_EQ(run->out, "");
    const auto events = Events(run->err, "plugin init error");
    ASSERT_EQ(events.size(), 1u) << run->err;
    EXPECT_NE(events[0].find("{\"@level\":\"error\","), std::string::npos) << events[0];
    // There is no closing quote after the expected text, so it need only be the start of the
    // error. The first case needs that, as its path goes on with a generated name.
    EXPECT_NE(events[0].find(",\"error\":\"" + c.error), std::string::npos) << events[0];
    EXPECT_TRUE(Events(run->err, "plugin address").empty());
  }
  // In that case the plugin's own directory exists before listening fails, so an empty parent
  // shows that the failed start took it away again.
  EXPECT_TRUE(std::filesystem::is_empty(too_long));
}

// Launched under umask 000, the socket is still out of reach of every other user: a process
// of another uid gets EACCES where the socket's own mode would let it in.
TEST(LaunchTest, SocketDirectoryIsPrivateWhateverTheUmask) {
  // A child inherits the umask, so it is cleared just for the launch and put back at once. With 0
  // no permission bit is masked, and the 0700 found below must come from the plugin.
  const mode_t saved = umask(0);
  auto plugin = MustLaunch();
  umask(saved);
  ASSERT_TRUE(plugin);
  const std::string& socket_path = plugin->handshake().address;
  const std::string socket_dir = std::filesystem::path(socket_path).parent_path();
  struct stat st;
  ASSERT_EQ(lstat(socket_dir.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(st.st_uid, getuid());
  // The checks of mode and owner above have run by now; without root only the attempt to connect
  // is left out.
  if (getuid() != 0) GTEST_SKIP() << "a connect as another uid needs root";

  // Filled in before the fork: the test process may have other threads, so the child should do no
  // more than system calls.
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  socket_path.copy(address.sun_path, sizeof address.sun_path - 1);
  int result[2];
  ASSERT_EQ(pipe2(result, O_CLOEXEC), 0);
  const pid_t child = fork();
  if (child == 0) {
    // The value tells the outcomes apart: 0 for a connection, a positive errno for a refused one,
    // -1 if the child could not change its ids, and -2 in the parent if nothing arrived.
    int error = -1;  // the child could not become nobody
    if (setgroups(0, nullptr) == 0 && setresgid(kNobody, kNobody, kNobody) == 0 &&
        setresuid(kNobody, kNobody, kNobody) == 0) {
      const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
      error = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ? 0 : errno;
    }
    [[maybe_unused]] ssize_t n = write(result[1], &error, sizeof error);
    _exit(0);
  }
  ASSERT_GT(child, 0);
  // Lets the read below end with 0 bytes if the child dies before it writes.
  close(result[1]);
  int error = -2;
  EXPECT_EQ(read(result[0], &error, sizeof error), static_cast<ssize_t>(sizeof error));
  close(result[0]);
  waitpid(child, nullptr, 0);
  EXPECT_EQ(error, EACCES) << std::strerror(error);
  HealthCheckResponse response;
  EXPECT_TRUE(Check(plugin->Channel(), "plugin", &response).ok());
  EXPECT_EQ(plugin->Shutdown(), 0);
}

// Covers requests to end and crashes alike. The status must be 128 plus the signal, 143 for
// SIGTERM or 139 for SIGSEGV, so cleaning up must not turn the end into an ordinary exit. Each
// signal gets a directory of its own, so leftovers point to the signal that caused them.
TEST(LaunchTest, TerminationAndCrashSignalsRemoveTheSocketDirectory) {
  for (int signal : {SIGTERM, SIGHUP, SIGSEGV, SIGABRT, SIGBUS}) {
    SCOPED_TRACE(strsignal(signal));
    TempDir dir;
    auto plugin = MustLaunch({.env = {{"TMPDIR", dir.path()}}});
    ASSERT_TRUE(plugin);
    ASSERT_TRUE(IsSocket(plugin->handshake().address));
    plugin->Signal(signal);
    EXPECT_EQ(plugin->WaitForExit(seconds(10)), 128 + signal) << "ended otherwise than by it";
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  }
}

TEST(LaunchTest, SigpipeIsIgnored) {
  TempDir dir;
  auto plugin = MustLaunch({.env = {{"TMPDIR", dir.path()}}});
  ASSERT_TRUE(plugin);
  plugin->Signal(SIGPIPE);
  // Here -1 is the wanted answer: the process was still running after 300 ms.
  EXPECT_EQ(plugin->WaitForExit(milliseconds(300)), -1) << "ended by it";
  HealthCheckResponse response;
  EXPECT_TRUE(Check(plugin->Channel(), "plugin", &response).ok()) << "no longer serving";
  EXPECT_EQ(plugin->Shutdown(), 0);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(LaunchTest, ProcessIsNotDumpable) {
  // A non-dumpable process's /proc files belong to root, whoever runs it; so it runs as
  // nobody when the test runs as root.
  TempDir dir;
  const bool as_nobody = getuid() == 0;
  if (as_nobody) {
    // mkdtemp creates the directory with mode 0700 for the caller, so without a new owner the
    // plugin running as nobody could not create its socket directory there.
    ASSERT_EQ(chown(dir.path().c_str(), kNobody, kNobody), 0);
  }
  RawPlugin plugin(dir.path(), as_nobody ? std::optional<uid_t>(kNobody) : std::nullopt);
  ASSERT_TRUE(plugin.ReadHandshake()) << "no handshake line";
  const std::string proc = "/proc/" + std::to_string(plugin.pid()) + "/status";
  std::ifstream status(proc);
  std::string line;
  std::string uid_line;
  while (std::getline(status, line)) {
    if (line.starts_with("Uid:")) uid_line = line;
  }
  // Makes sure of the uid first: the status file of a process running as root belongs to root in
  // any case, and the ownership check below would then prove nothing.
  EXPECT_TRUE(uid_line.starts_with("Uid:\t" + std::to_string(as_nobody ? kNobody : getuid())))
      << uid_line;
  struct stat st;
  ASSERT_EQ(stat(proc.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u) << "the process is dumpable";
}

// The watch is on the parent process: the plugin outlives the thread that started it, and
// ends, removing its socket directory, once the process that started it is gone.
TEST(ParentTest, PluginOutlivesTheLaunchingThread) {
  TempDir dir;
  std::unique_ptr<RawPlugin> plugin;
  bool announced = false;
  // The thread ends only after the plugin's start-up, which is when it could ask for a
  // parent-death signal.
  std::thread([&] {
    // Linux ties a parent-death signal to the thread that forked, not to its process, so the fork
    // has to happen in here. The object lives outside the lambda because any thread of the process
    // may wait for the child later.
    plugin = std::make_unique<RawPlugin>(dir.path());
    announced = plugin->ReadHandshake();
  }).join();
  ASSERT_TRUE(announced) << "no handshake line";
  // A parent-death signal would have come at once; the watch wakes at least twice a second.
  std::this_thread::sleep_for(milliseconds(1500));
  EXPECT_EQ(plugin->WaitForExit(milliseconds(0)), -1) << "the plugin has ended";
  HealthCheckResponse response;
  EXPECT_TRUE(Check(plugin->Channel(), "plugin", &response).ok());
}

TEST(ParentTest, PluginEndsOnceItsParentProcessIsGone) {
  TempDir dir;
  // The orphan comes to this process, which can then wait for it.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  std::unique_ptr<RawPlugin> plugin = RawPlugin::ThroughIntermediate(dir.path());
  ASSERT_TRUE(plugin->ReadHandshake()) << "no handshake line";
  ASSERT_TRUE(IsSocket(plugin->handshake().address));
  plugin->KillIntermediate();
  // Status 0 means that the plugin noticed and ended in the ordinary way; a signal would give 128
  // or more.
  EXPECT_EQ(plugin->WaitForExit(seconds(5)), 0) << "still running 5 s after its parent died";
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  // Destroyed while this process is still the subreaper, so that a plugin still running could be
  // killed and reaped here.
  plugin.reset();
  prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// A process that waits until killed, gone with this one; killed and reaped by its PID.
class Sleeper {
 public:
  Sleeper() {
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      for (;;) pause();
    }
  }
  ~Sleeper() { End(); }
  pid_t pid() const { return pid_; }
  // Reaping matters as much as killing: until waitpid the PID still exists as a zombie, and a
  // check for the process would find it. After a second call, or after a failed fork, nothing
  // happens.
  void End() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

// A host may start the plugin through a process that ends on its own (a shell): the launch
// names the host, whose end then ends the plugin, the parent still running.
TEST(ParentTest, PluginEndsOnceTheHostItsLaunchNamesIsGone) {
  TempDir dir;
  // Stands in for the host while the test process itself stays alive, so only the end of this PID
  // can account for the plugin's exit.
  Sleeper host;
  auto plugin = MustLaunch(
      {.env = {{"TMPDIR", dir.path()}, {"PLUGIN_HOST_PID", std::to_string(host.pid())}}});
  ASSERT_TRUE(plugin);
  HealthCheckResponse response;
  EXPECT_TRUE(Check(plugin->Channel(), "plugin", &response).ok());
  host.End();
  EXPECT_EQ(plugin->WaitForExit(seconds(5)), 0) << "still running 5 s after its host died";
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(ParentTest, StartUpEndsWhenTheHostIsGoneAlready) {
  Sleeper gone;
  // Read before End(), which sets the PID to -1. What remains is a number that was a valid process
  // ID a moment ago and now names nobody.
  const std::string gone_pid = std::to_string(gone.pid());
  gone.End();
  struct Case {
    std::string host_pid;
    std::string error;  // the event's "error", JSON-escaped
  };
  // The first value parses but names no process. The rest are rejected as text: a trailing letter,
  // zero, a negative number and a leading space. The backslashes in the raw strings are the JSON
  // escapes as they appear in the log line.
  const Case kCases[] = {
      {gone_pid, "the host process " + gone_pid + " (PLUGIN_HOST_PID) is gone"},
      {"12x", R"(PLUGIN_HOST_PID \"12x\" is not a process ID)"},
      {"0", R"(PLUGIN_HOST_PID \"0\" is not a process ID)"},
      {"-1", R"(PLUGIN_HOST_PID \"-1\" is not a process ID)"},
      {" 5", R"(PLUGIN_HOST_PID \" 5\" is not a process ID)"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.host_pid);
    TempDir dir;
    auto run =
        PluginProcess::Run({.env = {{"TMPDIR", dir.path()}, {"PLUGIN_HOST_PID", c.host_pid}}});
    ASSERT_TRUE(run) << run.error().message();
    EXPECT_EQ(run->exit_status, 1);
    EXPECT_EQ(run->out, "");
    const auto events = Events(run->err, "plugin init error");
    ASSERT_EQ(events.size(), 1u) << run->err;
    EXPECT_NE(events[0].find(",\"error\":\"" + c.error + "\""), std::string::npos) << events[0];
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  }
}

// A parent of 1 may be a host that runs as pid 1 (as in a container) or init, which took the
// plugin over from a launcher that has ended: the plugin serves, and says so unless the launch
// names the host.
TEST(ParentTest, AParentOfOneIsTakenForTheHost) {
  if (!RawPlugin::CanMakePidNamespace()) GTEST_SKIP() << "no PID namespace can be made here";
  TempDir dir;
  // Both rounds share the directory, and each plugin ends by SIGKILL with its socket directory
  // still in place. That is why no check for emptiness follows and TempDir does the clearing.
  for (const bool named : {false, true}) {
    SCOPED_TRACE(named ? "PLUGIN_HOST_PID=1" : "no PLUGIN_HOST_PID");
    auto plugin =
        RawPlugin::UnderPidOne(dir.path(), named ? std::vector<std::string>{"PLUGIN_HOST_PID=1"}
                                                 : std::vector<std::string>{});
    ASSERT_TRUE(plugin->ReadHandshake()) << "no handshake line";
    std::this_thread::sleep_for(milliseconds(1000));  // the watch wakes twice a second
    EXPECT_EQ(plugin->WaitForExit(milliseconds(0)), -1) << "the plugin has ended";
    HealthCheckResponse response;
    EXPECT_TRUE(Check(plugin->Channel(), "plugin", &response).ok()) << "no longer serving";
    // Killing the outer process makes the kernel send pid 1 its parent-death signal, and the end
    // of pid 1 takes the plugin with it. Only then do the last write ends of the stderr pipe close
    // and let Stderr() return.
    kill(plugin->pid(), SIGKILL);  // ends the namespace
    plugin->WaitForExit(seconds(10));
    const auto warnings =
        Events(plugin->Stderr(),
               "the plugin's parent is pid 1, taken for the host (a host that runs as pid 1 sets "
               "PLUGIN_HOST_PID=1); a plugin whose launcher ended before it started serves until "
               "Shutdown");
    // The warning is for the ambiguous case only: once without PLUGIN_HOST_PID, and not at all
    // when the launch names pid 1.
    EXPECT_EQ(warnings.size(), named ? 0u : 1u);
  }
}

// Gives each test a plugin of its own and a plain channel to it. TearDown adds a check to every
// one of them: whatever the test did, the plugin must still shut down with status 0.
class ServingTest : public testing::Test {
 protected:
  void SetUp() override {
    plugin_ = MustLaunch();
    ASSERT_TRUE(plugin_);
    channel_ = plugin_->Channel();
  }
  void TearDown() override {
    // TearDown also runs when the assertion in SetUp has failed, and then there is no plugin.
    if (plugin_) {
      EXPECT_EQ(plugin_->Shutdown(), 0);
    }
  }

  std::unique_ptr<PluginProcess> plugin_;
  std::shared_ptr<grpc::Channel> channel_;
};

TEST_F(ServingTest, HealthCheck) {
  struct Case {
    std::string service;
    grpc::StatusCode code;
    std::string message;
  };
  // Health knows just the empty name, for the server as a whole, and "plugin". The provider
  // service is registered and answers calls, yet its name is unknown here.
  const Case kCases[] = {
      {"", grpc::StatusCode::OK, ""},
      {"plugin", grpc::StatusCode::OK, ""},
      {"other", grpc::StatusCode::NOT_FOUND, "unknown service"},
      {"vnplugin5.Provider", grpc::StatusCode::NOT_FOUND, "unknown service"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.service);
    HealthCheckResponse response;
    const grpc::Status status = Check(channel_, c.service, &response);
    EXPECT_EQ(status.error_code(), c.code);
    EXPECT_EQ(status.error_message(), c.message);
    if (status.ok()) {
      EXPECT_EQ(response.status(), HealthCheckResponse::SERVING);
    }
  }
}

TEST_F(ServingTest, WatchSendsTheCurrentStatusFirst) {
  struct Case {
    std::string service;
    HealthCheckResponse::ServingStatus want;
  };
  // For an unknown name Watch differs from Check: the call does not fail with NOT_FOUND but
  // delivers SERVICE_UNKNOWN as an ordinary first message.
  const Case kCases[] = {
      {"", HealthCheckResponse::SERVING},
      {"plugin", HealthCheckResponse::SERVING},
      {"other", HealthCheckResponse::SERVICE_UNKNOWN},
  };
  auto stub = Health::NewStub(channel_);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.service);
    grpc::ClientContext context;
    HealthCheckRequest request;
    request.set_service(c.service);
    auto reader = stub->Watch(&context, request);
    HealthCheckResponse response;
    ASSERT_TRUE(reader->Read(&response));
    EXPECT_EQ(response.status(), c.want);
    // An open watch ends only when one side ends it, so the client cancels. The Read below then
    // returns false, and Finish reports the cancellation.
    context.TryCancel();
    EXPECT_FALSE(reader->Read(&response)) << "a second message although nothing changed";
    EXPECT_EQ(reader->Finish().error_code(), grpc::StatusCode::CANCELLED);
  }
  HealthCheckResponse response;
  EXPECT_TRUE(Check(channel_, "plugin", &response).ok()) << "a cancelled watch ended serving";
}

TEST_F(ServingTest, InterruptsAreCountedAndIgnored) {
  for (int i = 0; i < 3; ++i) {
    plugin_->Signal(SIGINT);
    // One at a time: signals sent together may merge into one.
    ASSERT_TRUE(plugin_->WaitForStderr(
        [&](std::string_view err) {
          // Waits for the running total, i + 1 events after signal i, before the next signal is
          // sent.
          return Events(err, "plugin received interrupt signal, ignoring").size() ==
                 static_cast<size_t>(i + 1);
        },
        seconds(10)))
        << plugin_->Stderr();
  }
  const auto events = Events(plugin_->Stderr(), "plugin received interrupt signal, ignoring");
  ASSERT_EQ(events.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    // Counts start at 1 and go up by one per signal, so a lost or doubled signal would show in the
    // numbers.
    EXPECT_EQ(MaskTimestamp(events[i]),
              R"({"@level":"debug","@message":"plugin received interrupt signal, ignoring",)"
              R"("@timestamp":"T","count":)" +
                  std::to_string(i + 1) + "}");
  }
  HealthCheckResponse response;
  EXPECT_TRUE(Check(channel_, "", &response).ok());
  EXPECT_EQ(plugin_->WaitForExit(milliseconds(0)), -1) << "the process ended";
}

TEST_F(ServingTest, RequestsOverGrpcsDefaultFourMebibytesAreReceived) {
  // An unknown service name of that size reaches the health service, which answers NOT_FOUND
  // (RESOURCE_EXHAUSTED had the message been refused).
  for (size_t size : {size_t{4194304} - 16, size_t{4194304} + 1, size_t{24} << 20}) {
    SCOPED_TRACE(size);
    HealthCheckResponse response;
    // Encoding adds 5 bytes to the name, one for the field tag and four for the length. The first
    // size thus makes a message of 4194288 + 5 = 4194293 bytes, just below the 4194304 limit; the
    // other two are above it.
    const grpc::Status status = Check(channel_, std::string(size, 'x'), &response);
    EXPECT_EQ(status.error_code(), grpc::StatusCode::NOT_FOUND) << status.error_message();
  }
  HealthCheckResponse response;
  EXPECT_TRUE(Check(channel_, "plugin", &response).ok());
}

TEST_F(ServingTest, ProviderServiceIsRegistered) {
  grpc::ClientContext context;
  context.set_deadline(std::chrono::system_clock::now() + seconds(10));
  vnplugin5::GetProviderSchema::Request request;
  vnplugin5::GetProviderSchema::Response response;
  const grpc::Status status =
      vnplugin5::Provider::NewStub(channel_)->GetSchema(&context, request, &response);
  EXPECT_TRUE(status.ok()) << status.error_code() << " " << status.error_message();
}

TEST_F(ServingTest, UnregisteredServicesAndMethodsAreUnimplemented) {
  {
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + seconds(10));
    vnplugin5::GetProvisionerSchema::Request request;
    vnplugin5::GetProvisionerSchema::Response response;
    const grpc::Status status =
        vnplugin5::Provisioner::NewStub(channel_)->GetSchema(&context, request, &response);
    EXPECT_EQ(status.error_code(), grpc::StatusCode::UNIMPLEMENTED);
    EXPECT_EQ(status.error_message(), "unknown service vnplugin5.Provisioner");
  }
  {
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + seconds(10));
    vnplugin5::ProvisionResource::Request request;
    // In a streaming call the error does not come from the call itself: the first Read returns
    // false and Finish then holds the status.
    auto stream = vnplugin5::Provisioner::NewStub(channel_)->ProvisionResource(&context, request);
    vnplugin5::ProvisionResource::Response response;
    EXPECT_FALSE(stream->Read(&response));
    const grpc::Status status = stream->Finish();
    EXPECT_EQ(status.error_code(), grpc::StatusCode::UNIMPLEMENTED);
    EXPECT_EQ(status.error_message(), "unknown service vnplugin5.Provisioner");
  }
  HealthCheckResponse response;
  EXPECT_TRUE(Check(channel_, "plugin", &response).ok());
}

TEST_F(ServingTest, BrokerFilesConnInfoAndNeverSends) {
  auto stub = GRPCBroker::NewStub(channel_);
  grpc::ClientContext context;
  context.set_deadline(std::chrono::system_clock::now() + seconds(10));
  auto stream = stub->StartStream(&context);
  for (uint32_t id = 1; id <= 3; ++id) {
    ConnInfo info;
    info.set_service_id(id);
    info.set_network("unix");
    info.set_address("/tmp/x" + std::to_string(id));
    ASSERT_TRUE(stream->Write(info));
  }
  // Tells the server that no more is coming. The false Read after it means that the server closed
  // its side without a message, and an OK from Finish means that it took all three without an
  // error.
  ASSERT_TRUE(stream->WritesDone());
  ConnInfo incoming;
  EXPECT_FALSE(stream->Read(&incoming));
  EXPECT_TRUE(stream->Finish().ok());
}

TEST(ShutdownTest, CutsCallsInFlight) {
  auto plugin = MustLaunch();
  ASSERT_TRUE(plugin);
  auto stub = Health::NewStub(plugin->Channel());
  grpc::ClientContext context;
  HealthCheckRequest request;
  auto watch = stub->Watch(&context, request);
  HealthCheckResponse response;
  // The first message proves that the call has reached the server, so Shutdown really meets a call
  // in progress.
  ASSERT_TRUE(watch->Read(&response));

  EXPECT_EQ(plugin->Shutdown(), 0);
  EXPECT_FALSE(watch->Read(&response));
  EXPECT_FALSE(watch->Finish().ok());
  EXPECT_FALSE(std::filesystem::exists(plugin->handshake().address));
}

// A TLS handshake over the socket at `path` by OpenSSL itself, offering no version above
// `max_version` and presenting `client`. Returns whether the handshake succeeded.
bool TlsHandshake(const std::string& path, int max_version, const ServerCertificate& client) {
  signal(SIGPIPE, SIG_IGN);  // a refused handshake closes the socket under OpenSSL's writes
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  path.copy(address.sun_path, sizeof address.sun_path - 1);
  // Makes a read from a silent server fail after 10 s, so that SSL_connect returns instead of
  // blocking the test.
  const timeval timeout{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return false;
  }
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  // Security level 0 lets this client offer versions older than TLS 1.2 at all.
  SSL_CTX_set_security_level(ctx, 0);
  // Governs the cipher suites up to TLS 1.2; those of 1.3 are configured separately. The old
  // versions need suites and signatures that higher security levels forbid.
  SSL_CTX_set_cipher_list(ctx, "DEFAULT@SECLEVEL=0");
  SSL_CTX_set_min_proto_version(ctx, TLS1_VERSION);
  SSL_CTX_set_max_proto_version(ctx, max_version);
  // ALPN names are sent with a length byte in front: 2, then "h2", 3 bytes in all. HTTP/2 over
  // TLS, and so gRPC, is negotiated under that name.
  SSL_CTX_set_alpn_protos(ctx, reinterpret_cast<const unsigned char*>("\x02h2"), 3);
  BIO* cert_bio = BIO_new_mem_buf(client.cert_pem.data(), static_cast<int>(client.cert_pem.size()));
  BIO* key_bio = BIO_new_mem_buf(client.key_pem.data(), static_cast<int>(client.key_pem.size()));
  X509* cert = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
  EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
  SSL_CTX_use_certificate(ctx, cert);
  SSL_CTX_use_PrivateKey(ctx, key);
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, fd);
  SSL_set_tlsext_host_name(ssl, "localhost");
  // The client does not verify the server's certificate, so the result depends on what the server
  // accepts. In TLS 1.3 the client's side completes before the server has judged the client
  // certificate, so success there speaks for the version and not for the certificate.
  const bool ok = SSL_connect(ssl) == 1;
  // OpenSSL keeps errors in a queue per thread; those of a refused handshake would otherwise be
  // seen by later OpenSSL calls on this thread.
  ERR_clear_error();
  // The context and the connection hold references of their own to what they use, so each object
  // is released once here. SSL_set_fd does not hand over the socket, which is closed separately.
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  X509_free(cert);
  EVP_PKEY_free(key);
  BIO_free(cert_bio);
  BIO_free(key_bio);
  close(fd);
  return ok;
}

// A self-signed P-256 certificate with no extensions: gRPC's TLS 1.2 accepts only P-256 client
// keys, whatever the version test offers.
ServerCertificate SelfSignedP256() {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  X509* cert = X509_new();
  X509_set_version(cert, X509_VERSION_3);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  // Valid from a minute ago for an hour from now, so a small difference between clocks does not
  // make it not yet valid.
  X509_gmtime_adj(X509_getm_notBefore(cert), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("host"), -1, -1, 0);
  // Issuer and subject must be equal in a self-signed certificate, so the copy is made after the
  // subject has been filled in.
  X509_set_issuer_name(cert, X509_get_subject_name(cert));
  X509_set_pubkey(cert, key);
  // The signature covers all the fields, so it has to come after the last change to them.
  X509_sign(cert, key, EVP_sha256());
  auto pem = [](auto write) {
    BIO* bio = BIO_new(BIO_s_mem());
    write(bio);
    char* data = nullptr;
    // The pointer leads into the BIO's own memory, so the text is copied before BIO_free.
    const long size = BIO_get_mem_data(bio, &data);
    std::string text(data, static_cast<size_t>(size));
    BIO_free(bio);
    return text;
  };
  ServerCertificate out;
  out.cert_pem = pem([&](BIO* bio) { PEM_write_bio_X509(bio, cert); });
  // No cipher is given, so the key is written unencrypted and TlsHandshake can read it without a
  // passphrase.
  out.key_pem = pem(
      [&](BIO* bio) { PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr); });
  X509_free(cert);
  EVP_PKEY_free(key);
  return out;
}

// msgpack of a provider configuration with only api_key and server_url set.
std::string ConfigMsgpack(const std::string& api_key, const std::string& server_url) {
  auto str = [](const std::string& text) {
    EXPECT_LT(text.size(), 32u);  // fixstr
    return std::string(1, static_cast<char>(0xa0 | text.size())) + text;
  };
  // 0x87 opens a map of exactly seven pairs, so adding or removing a key means changing this byte.
  // 0xc0 is nil, for the attributes left unset.
  return "\x87" + str("api_key") + str(api_key) + str("ca_certificate") + "\xc0" +
         str("flush_api_key") + "\xc0" + str("flush_servers") + "\xc0" + str("insecure_https") +
         "\xc0" + str("server_id") + "\xc0" + str("server_url") + str(server_url);
}

// A provider call blocked on a server that never answers must not keep the process alive.
TEST(ShutdownTest, EndsTheProcessWhileAProviderCallIsStillBlocked) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The port is 0, so the kernel picks a free one, which getsockname then reports for the URL.
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Nothing ever calls accept. The kernel completes connections into the backlog by itself, so the
  // provider connects and then waits for an answer that does not come.
  ASSERT_EQ(listen(listener, 8), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));

  auto plugin = MustLaunch();
  ASSERT_TRUE(plugin);
  grpc::Status configure_status;
  grpc::ClientContext context;
  // Bounds the test if Shutdown does not cut the call, and is long enough not to be what ends it.
  context.set_deadline(std::chrono::system_clock::now() + seconds(30));
  std::thread configure([&] {
    vnplugin5::Configure::Request request;
    request.mutable_config()->set_msgpack(ConfigMsgpack("key", url));
    vnplugin5::Configure::Response response;
    configure_status =
        vnplugin5::Provider::NewStub(plugin->Channel())->Configure(&context, request, &response);
  });
  // The provider's first request has reached the silent server once a connection is pending.
  pollfd pending{listener, POLLIN, 0};
  ASSERT_EQ(poll(&pending, 1, 10000), 1) << "Configure never connected";

  EXPECT_EQ(plugin->Shutdown(), 0);
  // The thread writes configure_status, so it may be read only after the join.
  configure.join();
  EXPECT_FALSE(configure_status.ok());
  EXPECT_FALSE(std::filesystem::exists(plugin->handshake().address));
  close(listener);
}

class MutualTlsTest : public testing::Test {
 protected:
  // Both certificates come from the same generator and so have the same form. When the stranger is
  // refused, it is for not being the host.
  void SetUp() override {
    auto host = GenerateServerCertificate();
    auto stranger = GenerateServerCertificate();
    ASSERT_TRUE(host && stranger);
    host_ = *host;
    stranger_ = *stranger;
  }

  ServerCertificate host_;
  ServerCertificate stranger_;
};

TEST_F(MutualTlsTest, AcceptsOnlyTheHostsCertificate) {
  auto plugin = MustLaunch({.env = {{"PLUGIN_CLIENT_CERT", host_.cert_pem}}});
  ASSERT_TRUE(plugin);
  const std::string& field = plugin->handshake().server_cert;
  EXPECT_EQ(field.find('='), std::string::npos);
  auto der = plugin_host::DecodeBase64(field);
  ASSERT_TRUE(der);
  // Decoding and encoding again must give the same text, which also rules out stray characters
  // that a lenient decoder would skip.
  EXPECT_EQ(Base64Unpadded(*der), field);
  // d2i_X509 moves the pointer it is given past the bytes it has read, so it gets a copy and not
  // the string's own.
  const auto* p = reinterpret_cast<const unsigned char*>(der->data());
  X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der->size()));
  ASSERT_NE(cert, nullptr);
  EXPECT_EQ(X509_check_host(cert, "localhost", 0, 0, nullptr), 1);
  // The signature checks out against the certificate's own public key, which means that it is
  // self-signed.
  EXPECT_EQ(X509_verify(cert, X509_get0_pubkey(cert)), 1);
  char curve[64] = {};
  size_t curve_len = 0;
  EVP_PKEY_get_group_name(X509_get0_pubkey(cert), curve, sizeof curve, &curve_len);
  EXPECT_STREQ(curve, "secp521r1");
  X509_free(cert);
  EXPECT_EQ(Events(plugin->Stderr(), "configuring server automatic mTLS").size(), 1u);

  struct Case {
    const char* name;
    std::shared_ptr<grpc::ChannelCredentials> credentials;
    bool accepted;
  };
  const Case kCases[] = {
      {"the host's certificate", plugin->MutualTlsCredentials(host_.cert_pem, host_.key_pem), true},
      {"another certificate", plugin->MutualTlsCredentials(stranger_.cert_pem, stranger_.key_pem),
       false},
      {"no certificate", plugin->MutualTlsCredentials("", ""), false},
      {"plain gRPC", grpc::InsecureChannelCredentials(), false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    HealthCheckResponse response;
    const grpc::Status status = Check(plugin->Channel(c.credentials), "plugin", &response);
    EXPECT_EQ(status.ok(), c.accepted) << status.error_message();
    if (!c.accepted) {
      // The refusal happens while connecting, before any call reaches a service, so the client
      // library reports the channel as unavailable.
      EXPECT_EQ(status.error_code(), grpc::StatusCode::UNAVAILABLE);
    }
  }
  EXPECT_EQ(plugin->WaitForExit(milliseconds(0)), -1);
  // The controller is reached over TLS like everything else.
  auto stub = GRPCController::NewStub(
      plugin->Channel(plugin->MutualTlsCredentials(host_.cert_pem, host_.key_pem)));
  grpc::ClientContext context;
  Empty empty;
  // The proof is the exit status below, so the status of the call itself is dropped. One Empty
  // serves as request and as reply.
  stub->Shutdown(&context, empty, &empty).ok();
  EXPECT_EQ(plugin->WaitForExit(seconds(10)), 0);
}

TEST_F(MutualTlsTest, RefusesVersionsOlderThanTlsOnePointTwo) {
  const ServerCertificate host = SelfSignedP256();
  auto plugin = MustLaunch({.env = {{"PLUGIN_CLIENT_CERT", host.cert_pem}}});
  ASSERT_TRUE(plugin);
  struct Case {
    const char* name;
    int max_version;
    bool accepted;
  };
  const Case kCases[] = {
      {"TLS 1.0", TLS1_VERSION, false},
      {"TLS 1.1", TLS1_1_VERSION, false},
      {"TLS 1.2", TLS1_2_VERSION, true},
      {"TLS 1.3", TLS1_3_VERSION, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // All four handshakes go to the same plugin on new connections, so a refused one must not keep
    // the next from succeeding.
    EXPECT_EQ(TlsHandshake(plugin->handshake().address, c.max_version, host), c.accepted);
  }
}

TEST_F(MutualTlsTest, ClientCertWithoutCertificateIsLoggedAndRefusesEveryone) {
  const std::string text = "no <certificate> here";
  auto plugin = MustLaunch({.env = {{"PLUGIN_CLIENT_CERT", text}}});
  ASSERT_TRUE(plugin);
  // A certificate in the handshake shows that TLS is on all the same: an unusable client
  // certificate does not make the plugin fall back to plain connections.
  EXPECT_NE(plugin->handshake().server_cert, "");
  const auto events = Events(plugin->Stderr(), "client cert provided but failed to parse");
  ASSERT_EQ(events.size(), 1u) << plugin->Stderr();
  EXPECT_NE(events[0].find("{\"@level\":\"error\","), std::string::npos);
  EXPECT_NE(events[0].find(",\"cert\":\"no \\u003ccertificate\\u003e here\"}"), std::string::npos)
      << events[0];

  HealthCheckResponse response;
  const grpc::Status status = Check(
      plugin->Channel(plugin->MutualTlsCredentials(host_.cert_pem, host_.key_pem)), "", &response);
  EXPECT_EQ(status.error_code(), grpc::StatusCode::UNAVAILABLE);
}

}  // namespace
}  // namespace plugin
