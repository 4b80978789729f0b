#include "rpc/launcher.h"

#include <fcntl.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/byte_buffer.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "base/mutex.h"
#include "base/quote.h"
#include "base/text.h"
#include "rpc/client_cert.h"

extern char** environ;

namespace plugin_host {
namespace {

constexpr auto kHandshakeTimeout = std::chrono::seconds(30);
constexpr auto kConnectTimeout = std::chrono::seconds(10);
constexpr size_t kStderrTail = 20;

std::string SystemError(std::string_view what) {
  return absl::StrFormat("%s: %s", what, std::strerror(errno));
}

}  // namespace

// Drains both pipes of the child on one thread: the first stdout line is the handshake, later
// stdout is dropped, stderr goes line by line to the sink.
struct PluginProcess::Reader {
  base::Mutex mu;
  std::condition_variable_any cv;
  std::optional<std::string> handshake ABSL_GUARDED_BY(mu);
  bool stdout_closed ABSL_GUARDED_BY(mu) = false;
  std::deque<std::string> stderr_tail ABSL_GUARDED_BY(mu);

  void Run(int out_fd, int err_fd, const std::function<void(std::string_view)>& sink) {
    std::string out_buf, err_buf;
    bool got_line = false;
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    int open_fds = 2;
    char chunk[8192];
    auto emit = [&](std::string_view line) {
      if (sink) sink(line);
      base::MutexLock lock(mu);
      stderr_tail.emplace_back(line);
      if (stderr_tail.size() > kStderrTail) stderr_tail.pop_front();
    };
    while (open_fds > 0) {
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
        ssize_t n = read(fds[i].fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          close(fds[i].fd);
          fds[i].fd = -1;
          --open_fds;
          if (i == 0) {
            base::MutexLock lock(mu);
            stdout_closed = true;
            cv.notify_all();
          }
          continue;
        }
        if (i == 0) {
          if (got_line) continue;
          out_buf.append(chunk, static_cast<size_t>(n));
          if (size_t nl = out_buf.find('\n'); nl != std::string::npos) {
            got_line = true;
            base::MutexLock lock(mu);
            handshake = out_buf.substr(0, nl);
            cv.notify_all();
          }
        } else {
          err_buf.append(chunk, static_cast<size_t>(n));
          size_t start = 0;
          for (size_t nl; (nl = err_buf.find('\n', start)) != std::string::npos; start = nl + 1) {
            emit(std::string_view(err_buf).substr(start, nl - start));
          }
          err_buf.erase(0, start);
        }
      }
    }
    if (!err_buf.empty()) emit(err_buf);
    base::MutexLock lock(mu);
    stdout_closed = true;
    cv.notify_all();
  }

  std::string Tail() {
    base::MutexLock lock(mu);
    std::string text;
    for (const auto& line : stderr_tail) text += "\n  " + line;
    return text;
  }
};

base::Result<Handshake> ParseHandshake(std::string_view line, bool mtls) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  std::vector<std::string> f = base::Split(line, "|");
  if (f.size() != 6) {
    return base::Fail(
        absl::StrFormat("the plugin's handshake line %s does not have 6 fields separated by \"|\"",
                        base::Quote(line)));
  }
  Handshake h{f[0], f[1], f[2], f[3], f[4], f[5]};
  if (h.core_version != "1") {
    return base::Fail("the plugin speaks core protocol " + h.core_version + ", not 1");
  }
  if (h.protocol_version != "5" || h.protocol != "grpc") {
    return base::Fail(absl::StrFormat(
        "the plugin chose protocol version %s (%s); plugin-host speaks only 5 (grpc)",
        h.protocol_version, h.protocol));
  }
  if (h.network != "unix" || h.address.empty()) {
    return base::Fail(absl::StrFormat("the plugin listens on %s %s; expected a unix socket",
                                      h.network, h.address));
  }
  if (mtls && h.server_cert.empty()) {
    return base::Fail("the plugin sent no server certificate although mutual TLS was asked for");
  }
  if (!mtls && !h.server_cert.empty()) {
    return base::Fail("the plugin turned on TLS although no client certificate was sent");
  }
  return h;
}

base::Result<std::unique_ptr<PluginProcess>> PluginProcess::Launch(LaunchOptions options) {
  if (access(options.executable.c_str(), X_OK) != 0) {
    return base::Fail(absl::StrFormat(
        "cannot run the plugin %s: %s (build it with: cmake --build build, or pass --plugin PATH)",
        options.executable, std::strerror(errno)));
  }
  std::optional<ClientCertificate> cert;
  if (options.mtls) {
    auto generated = GenerateClientCertificate();
    if (!generated) return base::Fail(generated.error());
    cert = std::move(*generated);
  }

  // Everything the child needs is built before fork: after it, only async-signal-safe calls.
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view entry(*e);
    std::string_view key = entry.substr(0, entry.find('='));
    if (key == options.cookie_key || key == "PLUGIN_PROTOCOL_VERSIONS" ||
        key == "PLUGIN_CLIENT_CERT" || key == "PLUGIN_HOST_PID") {
      continue;
    }
    env.emplace_back(entry);
  }
  env.push_back(options.cookie_key + "=" + options.cookie_value);
  env.push_back("PLUGIN_PROTOCOL_VERSIONS=5");
  if (cert) env.push_back("PLUGIN_CLIENT_CERT=" + cert->cert_pem);
  // The plugin watches this process, also when --plugin names a wrapper that starts it.
  env.push_back("PLUGIN_HOST_PID=" + std::to_string(getpid()));
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string exe = options.executable;
  char* argv[] = {exe.data(), nullptr};

  int out_pipe[2], err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return base::Fail(SystemError("pipe"));
  if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    close(out_pipe[0]);
    close(out_pipe[1]);
    return base::Fail(SystemError("pipe"));
  }
  int devnull = open("/dev/null", O_RDONLY | O_CLOEXEC);
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    // The plugin must not outlive a host that dies without calling Shutdown.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);
    if (devnull >= 0) dup2(devnull, 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    execve(argv[0], argv, envp.data());
    const char msg[] = "plugin-host: exec of the plugin failed\n";
    ssize_t ignored = write(2, msg, sizeof msg - 1);
    (void)ignored;
    _exit(127);
  }
  int fork_errno = errno;
  if (devnull >= 0) close(devnull);
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (pid < 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    errno = fork_errno;
    return base::Fail(SystemError("fork"));
  }

  std::unique_ptr<PluginProcess> process(new PluginProcess());
  process->pid_ = pid;
  process->reader_state_ = std::make_shared<Reader>();
  process->reader_ =
      std::thread([state = process->reader_state_, out = out_pipe[0], err = err_pipe[0],
                   sink = std::move(options.stderr_sink)] { state->Run(out, err, sink); });

  std::optional<std::string> line;
  {
    Reader& r = *process->reader_state_;
    const auto deadline = std::chrono::steady_clock::now() + kHandshakeTimeout;
    base::MutexLock lock(r.mu);
    while (!r.handshake && !r.stdout_closed &&
           r.cv.wait_until(r.mu, deadline) != std::cv_status::timeout) {
    }
    line = r.handshake;
  }
  if (!line) {
    return base::Fail(absl::StrFormat("the plugin %s wrote no handshake line%s", exe,
                                      process->reader_state_->Tail()));
  }
  auto handshake = ParseHandshake(*line, options.mtls);
  if (!handshake) return base::Fail(handshake.error());

  grpc::ChannelArguments args;
  args.SetMaxReceiveMessageSize(INT_MAX);
  std::shared_ptr<grpc::ChannelCredentials> creds;
  if (cert) {
    auto server_pem = ServerCertificatePem(handshake->server_cert);
    if (!server_pem) return base::Fail(server_pem.error());
    grpc::SslCredentialsOptions ssl;
    ssl.pem_root_certs = *server_pem;  // trust this one certificate and nothing else
    ssl.pem_private_key = cert->key_pem;
    ssl.pem_cert_chain = cert->cert_pem;
    creds = grpc::SslCredentials(ssl);
    args.SetSslTargetNameOverride("localhost");
  } else {
    creds = grpc::InsecureChannelCredentials();
  }
  std::string target = "unix:" + handshake->address;
  process->channel_ = grpc::CreateCustomChannel(target, creds, args);
  if (!process->channel_->WaitForConnected(std::chrono::system_clock::now() + kConnectTimeout)) {
    return base::Fail(absl::StrFormat("cannot connect to the plugin at %s%s%s", target,
                                      cert ? " with mutual TLS" : "",
                                      process->reader_state_->Tail()));
  }
  return process;
}

base::Status PluginProcess::Reap(int grace_ms) {
  if (reaped_) return base::Ok();
  int status = 0;
  for (int waited = 0;; waited += 10) {
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) break;
    if (r < 0 && errno != EINTR) return base::Fail(SystemError("waitpid"));
    if (waited >= grace_ms) {
      kill(pid_, SIGKILL);
      while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      reaped_ = true;
      return base::Fail(absl::StrFormat("the plugin (pid %d) did not exit; killed it", pid_));
    }
    usleep(10000);
  }
  reaped_ = true;
  if (WIFEXITED(status)) {
    exit_status_ = WEXITSTATUS(status);
    if (exit_status_ == 0) return base::Ok();
    return base::Fail(absl::StrFormat("the plugin exited with status %d", exit_status_));
  }
  return base::Fail(absl::StrFormat("the plugin was ended by signal %d", WTERMSIG(status)));
}

base::Status PluginProcess::Stop() {
  if (channel_ && !reaped_) {
    // The plugin closes the connection while answering, so the call's own status is no
    // verdict; the exit status is.
    grpc::GenericStub stub(channel_);
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(5));
    grpc::Slice empty;  // plugin.Empty: zero bytes, yet a message
    grpc::ByteBuffer request(&empty, 1), response;
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    stub.UnaryCall(&context, "/plugin.GRPCController/Shutdown", grpc::StubOptions(), &request,
                   &response, [&](grpc::Status) {
                     std::lock_guard lock(mu);
                     done = true;
                     cv.notify_all();
                   });
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return done; });
  }
  auto reaped = Reap(10000);
  if (reader_.joinable()) reader_.join();
  return reaped;
}

PluginProcess::~PluginProcess() {
  if (pid_ > 0 && !reaped_) {
    kill(pid_, SIGKILL);
    (void)Reap(1000);
  }
  if (reader_.joinable()) reader_.join();
}

}  // namespace plugin_host
