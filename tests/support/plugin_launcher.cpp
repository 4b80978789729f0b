#include "support/plugin_launcher.h"

#include <fcntl.h>
#include <grpcpp/client_context.h>
#include <grpcpp/create_channel.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "absl/strings/str_format.h"
#include "plugin.grpc.pb.h"
#include "plugin/serve.h"

extern char** environ;

namespace support {

// One of the child's output streams, read into memory by a background thread until EOF.
struct PluginProcess::Capture {
  explicit Capture(int fd) : reader([this, fd] { Read(fd); }) {}
  ~Capture() { reader.join(); }

  void Read(int fd) {
    char buffer[65536];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      std::lock_guard lock(mu);
      if (n <= 0) {
        eof = true;
        cv.notify_all();
        break;
      }
      data.append(buffer, static_cast<size_t>(n));
      cv.notify_all();
    }
    ::close(fd);
  }

  // Waits until `done(data)` or EOF; returns `done(data)`.
  bool WaitFor(const std::function<bool(std::string_view)>& done,
               std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu);
    cv.wait_for(lock, timeout, [&] { return eof || done(data); });
    return done(data);
  }

  std::string Text() {
    std::lock_guard lock(mu);
    return data;
  }

  std::mutex mu;
  std::condition_variable cv;
  std::string data;  // guarded by mu
  bool eof = false;  // guarded by mu
  std::thread reader;
};

namespace {

std::vector<std::string> BuildEnvironment(const LaunchOptions& options) {
  std::map<std::string, std::optional<std::string>> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    const size_t eq = text.find('=');
    if (eq == text.npos) continue;
    env[std::string(text.substr(0, eq))] = std::string(text.substr(eq + 1));
  }
  env[std::string(plugin::kMagicCookieKey)] = std::string(plugin::kMagicCookieValue);
  env["PLUGIN_PROTOCOL_VERSIONS"] = "5";
  env.erase("PLUGIN_CLIENT_CERT");
  for (const auto& [key, value] : options.env) env[key] = value;
  std::vector<std::string> out;
  for (const auto& [key, value] : env) {
    if (value) out.push_back(key + "=" + *value);
  }
  return out;
}

base::Error SystemError(std::string_view what, int error) {
  return base::Error::Format("%s: %s", what, std::strerror(error));
}

}  // namespace

base::Result<std::unique_ptr<PluginProcess>> PluginProcess::Spawn(const LaunchOptions& options) {
  int out[2];
  int err[2];
  if (pipe2(out, O_CLOEXEC) != 0) return base::Fail(SystemError("pipe2", errno));
  if (pipe2(err, O_CLOEXEC) != 0) {
    const int error = errno;
    ::close(out[0]);
    ::close(out[1]);
    return base::Fail(SystemError("pipe2", error));
  }
  std::vector<std::string> env = BuildEnvironment(options);
  std::vector<char*> envp;
  for (std::string& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string executable = options.executable;
  char* argv[] = {executable.data(), nullptr};
  int exec_error[2];  // carries errno of a failed execve; closed by a successful one
  if (pipe2(exec_error, O_CLOEXEC) != 0) {
    const int error = errno;
    for (int fd : {out[0], out[1], err[0], err[1]}) ::close(fd);
    return base::Fail(SystemError("pipe2", error));
  }

  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls from here on. The child dies with the launching thread, so
    // a crashed test leaves no plugin behind.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    // A test may have ignored one of these (SIGPIPE for its own writes); the plugin would keep
    // it ignored.
    for (int signal : {SIGHUP, SIGPIPE, SIGTERM}) ::signal(signal, SIG_DFL);
    const int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(err[1], STDERR_FILENO);
    ::execve(executable.c_str(), argv, envp.data());
    const int error = errno;
    [[maybe_unused]] ssize_t n = ::write(exec_error[1], &error, sizeof error);
    ::_exit(127);
  }
  const int fork_error = errno;
  for (int fd : {out[1], err[1], exec_error[1]}) ::close(fd);
  int error = 0;
  if (pid < 0) {
    error = fork_error;
  } else if (::read(exec_error[0], &error, sizeof error) == sizeof error) {
    ::waitpid(pid, nullptr, 0);
  }
  ::close(exec_error[0]);
  if (error != 0) {
    ::close(out[0]);
    ::close(err[0]);
    return base::Fail(SystemError("exec " + executable, error));
  }
  std::unique_ptr<PluginProcess> process(new PluginProcess());
  process->pid_ = pid;
  process->out_ = std::make_shared<Capture>(out[0]);
  process->err_ = std::make_shared<Capture>(err[0]);
  return process;
}

base::Result<std::unique_ptr<PluginProcess>> PluginProcess::Launch(const LaunchOptions& options) {
  auto process = Spawn(options);
  if (!process) return process;
  auto has_line = [](std::string_view out) { return out.find('\n') != out.npos; };
  if (!(*process)->out_->WaitFor(has_line, options.timeout)) {
    return base::Fail(base::Error::Format("no handshake line within %d ms; stderr: %s",
                                          options.timeout.count(), (*process)->Stderr()));
  }
  // Everything written to stderr before the line ends with this event; waiting for it keeps
  // tests from racing the reader thread.
  auto has_address = [](std::string_view err) {
    return err.find("\"@message\":\"plugin address\"") != err.npos;
  };
  if (!(*process)->err_->WaitFor(has_address, options.timeout)) {
    return base::Fail("no \"plugin address\" event before the handshake line; stderr: " +
                      (*process)->Stderr());
  }
  const std::string out = (*process)->Stdout();
  auto handshake = ParseHandshake(out.substr(0, out.find('\n') + 1));
  if (!handshake) return base::Fail("malformed handshake line: " + out);
  (*process)->handshake_ = std::move(*handshake);
  return process;
}

base::Result<RunResult> PluginProcess::Run(const LaunchOptions& options) {
  auto process = Spawn(options);
  if (!process) return base::Fail(process.error());
  RunResult result;
  result.exit_status = (*process)->WaitForExit(options.timeout);
  if (result.exit_status < 0) {
    return base::Fail(base::Error::Format("still running after %d ms; stderr: %s",
                                          options.timeout.count(), (*process)->Stderr()));
  }
  // The pipes reach EOF once the child is gone.
  auto any = [](std::string_view) { return false; };
  (*process)->out_->WaitFor(any, options.timeout);
  (*process)->err_->WaitFor(any, options.timeout);
  result.out = (*process)->Stdout();
  result.err = (*process)->Stderr();
  return result;
}

PluginProcess::~PluginProcess() {
  if (pid_ > 0 && !exit_status_) {
    ::kill(pid_, SIGKILL);
    WaitForExit(std::chrono::seconds(10));
  }
  // A plugin killed by SIGKILL leaves its socket and the directory around it behind.
  struct stat st;
  if (!handshake_.address.empty() && ::lstat(handshake_.address.c_str(), &st) == 0 &&
      S_ISSOCK(st.st_mode)) {
    ::unlink(handshake_.address.c_str());
    ::rmdir(std::filesystem::path(handshake_.address).parent_path().c_str());
  }
}

std::shared_ptr<grpc::Channel> PluginProcess::Channel(
    std::shared_ptr<grpc::ChannelCredentials> credentials) const {
  if (!credentials) credentials = grpc::InsecureChannelCredentials();
  grpc::ChannelArguments args;
  // One channel per call site: tests must not share a connection by accident.
  args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
  return grpc::CreateCustomChannel("unix:" + handshake_.address, credentials, args);
}

std::shared_ptr<grpc::ChannelCredentials> PluginProcess::MutualTlsCredentials(
    std::string cert_pem, std::string key_pem) const {
  grpc::SslCredentialsOptions options;
  if (auto der = DecodeBase64(handshake_.certificate)) {
    const auto* p = reinterpret_cast<const unsigned char*>(der->data());
    if (X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der->size()))) {
      BIO* bio = BIO_new(BIO_s_mem());
      PEM_write_bio_X509(bio, cert);
      char* data = nullptr;
      const long size = BIO_get_mem_data(bio, &data);
      options.pem_root_certs.assign(data, static_cast<size_t>(size));
      BIO_free(bio);
      X509_free(cert);
    }
  }
  options.pem_cert_chain = std::move(cert_pem);
  options.pem_private_key = std::move(key_pem);
  return grpc::SslCredentials(options);
}

int PluginProcess::Shutdown(std::chrono::milliseconds timeout) {
  auto stub = plugin::GRPCController::NewStub(Channel());
  grpc::ClientContext context;
  context.set_deadline(std::chrono::system_clock::now() + timeout);
  plugin::Empty request, response;
  stub->Shutdown(&context, request, &response).ok();  // the reply may be cut off
  return WaitForExit(timeout);
}

void PluginProcess::Signal(int signal) const { ::kill(pid_, signal); }

int PluginProcess::WaitForExit(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!exit_status_) {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    } else if (done < 0 && errno != EINTR) {
      return -1;
    } else if (std::chrono::steady_clock::now() >= deadline) {
      return -1;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  return *exit_status_;
}

std::string PluginProcess::Stdout() const { return out_->Text(); }
std::string PluginProcess::Stderr() const { return err_->Text(); }

bool PluginProcess::WaitForStderr(const std::function<bool(std::string_view)>& done,
                                  std::chrono::milliseconds timeout) const {
  return err_->WaitFor(done, timeout);
}

std::optional<Handshake> ParseHandshake(std::string_view line) {
  if (line.empty() || line.back() != '\n') return std::nullopt;
  std::vector<std::string> fields;
  std::string_view rest = line.substr(0, line.size() - 1);
  for (size_t bar; (bar = rest.find('|')) != rest.npos; rest.remove_prefix(bar + 1)) {
    fields.emplace_back(rest.substr(0, bar));
  }
  fields.emplace_back(rest);
  if (fields.size() != 6) return std::nullopt;
  return Handshake{std::string(line), fields[0], fields[1], fields[2],
                   fields[3],         fields[4], fields[5]};
}

std::optional<std::string> DecodeBase64(std::string_view text) {
  std::string padded(text);
  while (padded.size() % 4 != 0) padded += '=';
  std::string out(padded.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(padded.data()),
                                static_cast<int>(padded.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts padding as zero bytes.
  size_t pad = 0;
  while (pad < padded.size() && padded[padded.size() - 1 - pad] == '=') ++pad;
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

}  // namespace support
