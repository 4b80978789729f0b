/*
 * Starts a plugin as a child process, reads its handshake line, connects to its unix socket over
 * gRPC and ends it again. Launch runs Start, AwaitHandshake and Connect in that order, each
 * relying on what the one before stored. A reader thread drains the child's output for as long as
 * the pipes are open and shares the handshake and the last stderr lines with the caller under a
 * mutex. The exit status is collected once and kept in wait_status_, which Stop, Reap and the
 * destructor consult before touching the PID.
 */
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

#include <algorithm>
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

constexpr auto kConnectTimeout = std::chrono::seconds(10);
// How many stderr lines are kept for error messages; with 20 held, the next one pushes out the
// oldest.
constexpr size_t kStderrTail = 20;

// Reads errno, so it must be called before anything else that can change it.
std::string SystemError(std::string_view what) {
  return absl::StrFormat("%s: %s", what, std::strerror(errno));
}

}  // namespace

// Drains both pipes of the child on one thread: the first stdout line is the handshake, stdout
// goes to its sink as read, stderr line by line to its own.
struct PluginProcess::Reader {
  std::function<void(std::string_view)> out_sink, err_sink;
  base::Mutex mu;
  std::condition_variable_any cv;
  std::optional<std::string> handshake ABSL_GUARDED_BY(mu);
  bool stdout_closed ABSL_GUARDED_BY(mu) = false;
  std::deque<std::string> stderr_tail ABSL_GUARDED_BY(mu);

  void Run(int out_fd, int err_fd) {
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    int open_fds = 2;
    char chunk[8192];
    while (open_fds > 0) {
      if (poll(fds, 2, -1) < 0) {
        // A signal that interrupts poll is no reason to stop draining.
        if (errno == EINTR) continue;
        break;
      }
      for (int i = 0; i < 2; ++i) {
        // A hangup or an error also leads to a read: output still in the pipe comes first, and
        // only then the 0 or the failure that closes the descriptor.
        if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
        ssize_t n = read(fds[i].fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          close(fds[i].fd);
          // poll skips negative descriptors, so the other pipe goes on alone.
          fds[i].fd = -1;
          --open_fds;
          if (i == 0) CloseStdout();
          continue;
        }
        const std::string_view text(chunk, static_cast<size_t>(n));
        i == 0 ? TakeStdout(text) : TakeStderr(text);
      }
    }
    // Hands on a last line that the child ended without a newline.
    if (!err_buf.empty()) EmitStderrLine(err_buf);
    // Also covers leaving the loop on a poll failure, where AwaitHandshake would otherwise wait
    // for its full timeout.
    CloseStdout();
  }

  void TakeStdout(std::string_view text) {
    if (out_sink) out_sink(text);
    // Once the first line is complete the text is no longer buffered; it still goes to the sink.
    if (got_line) return;
    out_buf.append(text);
    if (size_t nl = out_buf.find('\n'); nl != std::string::npos) {
      got_line = true;
      base::MutexLock lock(mu);
      handshake = out_buf.substr(0, nl);
      cv.notify_all();
    }
  }

  // Emits complete lines and keeps the rest: "ab\ncd" emits "ab\n" and leaves "cd" in the buffer
  // until its newline or the end of the stream.
  void TakeStderr(std::string_view text) {
    err_buf.append(text);
    size_t start = 0;
    // Lines are views into the buffer, so the erase waits until after the loop.
    for (size_t nl; (nl = err_buf.find('\n', start)) != std::string::npos; start = nl + 1) {
      EmitStderrLine(std::string_view(err_buf).substr(start, nl + 1 - start));
    }
    err_buf.erase(0, start);
  }

  void EmitStderrLine(std::string_view line) {
    if (err_sink) err_sink(line);
    // The sink got the line with its newline; the tail stores it without, as Tail puts a break
    // before each line.
    if (line.ends_with('\n')) line.remove_suffix(1);
    base::MutexLock lock(mu);
    stderr_tail.emplace_back(line);
    if (stderr_tail.size() > kStderrTail) stderr_tail.pop_front();
  }

  void CloseStdout() {
    base::MutexLock lock(mu);
    stdout_closed = true;
    cv.notify_all();
  }

  // Each line goes on a row of its own, indented, ready to append to an error message; empty when
  // there was no stderr output.
  std::string Tail() {
    base::MutexLock lock(mu);
    std::string text;
    for (const auto& line : stderr_tail) text += "\n  " + line;
    return text;
  }

  // Touched by the reading thread alone.
  std::string out_buf, err_buf;
  bool got_line = false;
};

// Splits the line at "|" and checks the fields in turn, so the error names the first thing that
// does not fit. `mtls` says whether the plugin was sent a client certificate: a server certificate
// must come back exactly when it was.
base::Result<Handshake> ParseHandshake(std::string_view line, bool mtls) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  std::vector<std::string> f = base::Split(line, "|");
  if (f.size() != 6) {
    return base::Fail(
        absl::StrFormat("the plugin's handshake line %s does not have 6 fields separated by \"|\"",
                        base::Quote(line)));
  }
  // Fills the members by position, so the fields must be declared in the order the line has them.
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

base::Result<std::shared_ptr<grpc::ChannelCredentials>> MutualTlsCredentials(
    const Handshake& handshake, const ClientCertificate& client) {
  ASSIGN_OR_RETURN(std::string server_pem, ServerCertificatePem(handshake.server_cert));
  grpc::SslCredentialsOptions ssl;
  ssl.pem_root_certs = std::move(server_pem);  // trust this one certificate and nothing else
  ssl.pem_private_key = client.key_pem;
  ssl.pem_cert_chain = client.cert_pem;
  return grpc::SslCredentials(ssl);
}

namespace {

// This process's environment with the launch variables in place of its own, then `changes`.
std::vector<std::string> LaunchEnvironment(const LaunchOptions& options,
                                           const ClientCertificate* cert) {
  // Names the inherited variables to leave out. The launch variables go even when no new value
  // follows, so a certificate from this process's own environment is not passed on when mutual TLS
  // is off.
  auto replaced = [&](std::string_view key) {
    return key == options.cookie_key || key == "PLUGIN_PROTOCOL_VERSIONS" ||
           key == "PLUGIN_CLIENT_CERT" || key == "PLUGIN_HOST_PID" ||
           options.env.contains(std::string(key));
  };
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view entry(*e);
    if (!replaced(entry.substr(0, entry.find('=')))) env.emplace_back(entry);
  }
  auto set = [&](const std::string& key, std::string value) {
    // An entry in options.env wins over the launch variable of the same name, so no key is added
    // twice here.
    if (!options.env.contains(key)) env.push_back(key + "=" + std::move(value));
  };
  set(options.cookie_key, options.cookie_value);
  set("PLUGIN_PROTOCOL_VERSIONS", "5");
  if (cert != nullptr) set("PLUGIN_CLIENT_CERT", cert->cert_pem);
  // The plugin watches this process, also when --plugin names a wrapper that starts it.
  set("PLUGIN_HOST_PID", std::to_string(getpid()));
  // An entry without a value removes the variable: it was left out of the inherited ones above and
  // is not added here.
  for (const auto& [key, value] : options.env) {
    if (value) env.push_back(key + "=" + *value);
  }
  return env;
}

// Forks and execs `executable` with `env`, its stdin on /dev/null, its stdout and stderr on
// the pipes whose read ends it hands back. Answers the child's PID.
base::Result<pid_t> Spawn(std::string executable, std::vector<std::string> env,
                          bool default_signals, int* out_fd, int* err_fd) {
  // Everything the child needs is built before fork: after it, only async-signal-safe calls.
  std::vector<char*> envp;
  // The pointers refer to the strings in `env`, which must not change or move until the exec.
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  char* argv[] = {executable.data(), nullptr};
  int out_pipe[2], err_pipe[2];
  // O_CLOEXEC keeps these descriptors out of the exec'd program; the copies dup2 makes on 0, 1 and
  // 2 do not carry the flag and stay open.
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
    // If the parent died before prctl took effect, no signal would come any more. A changed parent
    // PID shows that, and the child leaves at once.
    if (getppid() != parent) _exit(127);
    // Ignored signals stay ignored across exec, so a host that ignores SIGPIPE, for example, would
    // pass that on to the plugin.
    if (default_signals) {
      for (int signal : {SIGHUP, SIGPIPE, SIGTERM}) ::signal(signal, SIG_DFL);
    }
    if (devnull >= 0) dup2(devnull, 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    execve(argv[0], argv, envp.data());
    // Goes to the stderr pipe, so it shows in the tail of the error about the missing handshake
    // line.
    const char msg[] = "plugin-host: exec of the plugin failed\n";
    ssize_t ignored = write(2, msg, sizeof msg - 1);
    (void)ignored;
    // Ends the child without running the exit handlers or flushing the stdio buffers it copied
    // from the parent.
    _exit(127);
  }
  // Saved because the closes below may change errno before the fork error is reported.
  int fork_errno = errno;
  if (devnull >= 0) close(devnull);
  // The parent has to give up its write ends, or the reader would never see the end of the output.
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (pid < 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    errno = fork_errno;
    return base::Fail(SystemError("fork"));
  }
  *out_fd = out_pipe[0];
  *err_fd = err_pipe[0];
  return pid;
}

}  // namespace

// Returns once the child is forked and the reader runs; nothing is known yet about whether the
// exec worked. That shows in AwaitHandshake.
base::Result<std::unique_ptr<PluginProcess>> PluginProcess::Start(LaunchOptions options) {
  if (access(options.executable.c_str(), X_OK) != 0) {
    return base::Fail(absl::StrFormat(
        "cannot run the plugin %s: %s (build it with: cmake --build build, or pass --plugin PATH)",
        options.executable, std::strerror(errno)));
  }
  std::unique_ptr<PluginProcess> process(new PluginProcess());
  if (options.mtls) {
    ASSIGN_OR_RETURN(process->cert_, GenerateClientCertificate());
  }
  std::vector<std::string> env =
      LaunchEnvironment(options, process->cert_ ? &*process->cert_ : nullptr);
  // Looks at the final environment rather than at options.mtls, because options.env can add or
  // remove the certificate. It has to happen before `env` is moved into Spawn.
  process->cert_sent_ = std::ranges::any_of(
      env, [](const std::string& e) { return e.starts_with("PLUGIN_CLIENT_CERT="); });
  process->executable_ = options.executable;
  int out_fd = -1, err_fd = -1;
  ASSIGN_OR_RETURN(process->pid_, Spawn(options.executable, std::move(env), options.default_signals,
                                        &out_fd, &err_fd));
  process->reader_state_ = std::make_shared<Reader>();
  // The sinks are set before the thread starts, since it reads them without a lock.
  process->reader_state_->out_sink = std::move(options.stdout_sink);
  process->reader_state_->err_sink = std::move(options.stderr_sink);
  process->reader_ =
      std::thread([state = process->reader_state_, out_fd, err_fd] { state->Run(out_fd, err_fd); });
  return process;
}

// Waits for the first stdout line, the end of stdout or the deadline, whichever comes first. A
// plugin that dies early therefore fails at once instead of using up the timeout, and its last
// stderr lines go into the message.
base::Status PluginProcess::AwaitHandshake(std::chrono::milliseconds timeout) {
  std::optional<std::string> line;
  {
    Reader& r = *reader_state_;
    // A fixed point in time, so spurious wakeups do not lengthen the wait.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    base::MutexLock lock(r.mu);
    while (!r.handshake && !r.stdout_closed &&
           r.cv.wait_until(r.mu, deadline) != std::cv_status::timeout) {
    }
    line = r.handshake;
  }
  if (!line) {
    return base::Fail(absl::StrFormat("the plugin %s wrote no handshake line%s", executable_,
                                      reader_state_->Tail()));
  }
  ASSIGN_OR_RETURN(handshake_, ParseHandshake(*line, cert_sent_));
  return base::Ok();
}

// Needs the handshake, for the socket address and the server certificate. Messages of any size up
// to INT_MAX are accepted in place of gRPC's default limit.
base::Status PluginProcess::Connect() {
  grpc::ChannelArguments args;
  args.SetMaxReceiveMessageSize(INT_MAX);
  std::shared_ptr<grpc::ChannelCredentials> creds = grpc::InsecureChannelCredentials();
  if (cert_) {
    ASSIGN_OR_RETURN(creds, MutualTlsCredentials(handshake_, *cert_));
    // The target is a socket path, which a certificate does not name; it is checked against
    // "localhost" instead.
    args.SetSslTargetNameOverride("localhost");
  }
  std::string target = "unix:" + handshake_.address;
  channel_ = grpc::CreateCustomChannel(target, creds, args);
  // A channel connects lazily; waiting here makes a bad socket or a failed TLS handshake show up
  // now and not in the first call.
  if (!channel_->WaitForConnected(std::chrono::system_clock::now() + kConnectTimeout)) {
    return base::Fail(absl::StrFormat("cannot connect to the plugin at %s%s%s", target,
                                      cert_ ? " with mutual TLS" : "", reader_state_->Tail()));
  }
  return base::Ok();
}

// When the handshake or the connection fails, `process` goes out of scope and its destructor kills
// and reaps the child.
base::Result<std::unique_ptr<PluginProcess>> PluginProcess::Launch(LaunchOptions options) {
  ASSIGN_OR_RETURN(auto process, Start(std::move(options)));
  RETURN_IF_ERROR(process->AwaitHandshake());
  RETURN_IF_ERROR(process->Connect());
  return process;
}

// Polls every 2 ms until the child has ended or the deadline passes, giving true or false; an
// error means waitpid itself failed. With a timeout of 0 it still checks once. The status is kept
// because a child can be reaped only once: later calls return true without calling waitpid.
base::Result<bool> PluginProcess::Wait(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!wait_status_) {
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      wait_status_ = status;
    } else if (r < 0 && errno != EINTR) {
      return base::Fail(SystemError("waitpid"));
    } else if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  return true;
}

// Follows the shell's convention for signals: exit status 3 gives 3, an end by SIGTERM (15) gives
// 143. No value means the child still runs or the wait failed.
std::optional<int> PluginProcess::WaitForExit(std::chrono::milliseconds timeout) {
  auto ended = Wait(timeout);
  if (!ended || !*ended) return std::nullopt;
  const int status = *wait_status_;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Blocks until both pipes reach their end, which needs every process holding the write ends to
// close them, including any the plugin started. A second call does nothing, so Stop and the
// destructor can both use it.
void PluginProcess::AwaitOutputEnd() {
  if (reader_.joinable()) reader_.join();
}

// Gives the child `grace` to end by itself, then kills it. A killed plugin is an error although it
// was reaped; so are a non-zero exit status and an end by signal.
base::Status PluginProcess::Reap(std::chrono::milliseconds grace) {
  ASSIGN_OR_RETURN(bool ended, Wait(grace));
  if (!ended) {
    kill(pid_, SIGKILL);
    int status = 0;
    // SIGKILL cannot be caught, so this waits without a timeout, and the child does not stay
    // behind as a zombie.
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    wait_status_ = status;
    return base::Fail(absl::StrFormat("the plugin (pid %d) did not exit; killed it", pid_));
  }
  const int status = *wait_status_;
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return base::Ok();
    return base::Fail(absl::StrFormat("the plugin exited with status %d", WEXITSTATUS(status)));
  }
  return base::Fail(absl::StrFormat("the plugin was ended by signal %d", WTERMSIG(status)));
}

// Asks the plugin to shut down, waits for it to exit and lets the reader finish, so its last
// output has reached the sinks on return. Without a channel, or once the child is reaped, no
// request is sent.
base::Status PluginProcess::Stop() {
  if (channel_ && !wait_status_) {
    // The plugin closes the connection while answering, so the call's own status is no
    // verdict; the exit status is.
    grpc::GenericStub stub(channel_);
    grpc::ClientContext context;
    // The deadline makes sure that the callback runs even if the plugin does not answer, so the
    // wait below ends.
    context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(5));
    grpc::Slice empty;  // plugin.Empty: zero bytes, yet a message
    grpc::ByteBuffer request(&empty, 1), response;
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    stub.UnaryCall(&context, "/plugin.GRPCController/Shutdown", grpc::StubOptions(), &request,
                   &response, [&](grpc::Status) {
                     // Notifying under the lock keeps the waiter from returning, and destroying
                     // `mu` and `cv`, while the callback still uses them.
                     std::lock_guard lock(mu);
                     done = true;
                     cv.notify_all();
                   });
    std::unique_lock lock(mu);
    // The callback and the call refer to locals of this block, so it must not be left before the
    // callback has run.
    cv.wait(lock, [&] { return done; });
  }
  auto reaped = Reap(std::chrono::seconds(10));
  AwaitOutputEnd();
  return reaped;
}

// Kills without asking; an orderly end needs Stop first, after which there is nothing left to do
// here. The test for a positive PID matters because kill with 0 or -1 would signal whole groups of
// processes.
PluginProcess::~PluginProcess() {
  if (pid_ > 0 && !wait_status_) {
    kill(pid_, SIGKILL);
    (void)Reap(std::chrono::seconds(1));
  }
  // The reader thread must be joined before its std::thread is destroyed, which would otherwise
  // terminate the program.
  AwaitOutputEnd();
}

}  // namespace plugin_host
