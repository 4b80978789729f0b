#include "support/plugin_launcher.h"

#include <grpcpp/client_context.h>
#include <grpcpp/create_channel.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "plugin.grpc.pb.h"
#include "plugin/serve.h"

namespace support {

// One of the child's output streams as far as the launcher's reader has handed it over.
struct PluginProcess::Capture {
  void Append(std::string_view text) {
    std::lock_guard lock(mu);
    data.append(text);
    cv.notify_all();
  }

  // Waits until `done(data)` or the time-out; returns `done(data)`.
  bool WaitFor(const std::function<bool(std::string_view)>& done,
               std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, timeout, [&] { return done(data); });
  }

  std::string Text() {
    std::lock_guard lock(mu);
    return data;
  }

  std::mutex mu;
  std::condition_variable cv;
  std::string data;  // guarded by mu
};

base::Result<std::unique_ptr<PluginProcess>> PluginProcess::Start(const LaunchOptions& options) {
  std::unique_ptr<PluginProcess> process(new PluginProcess());
  process->out_ = std::make_shared<Capture>();
  process->err_ = std::make_shared<Capture>();
  ASSIGN_OR_RETURN(
      process->process_,
      plugin_host::PluginProcess::Start({
          .executable = options.executable,
          .cookie_key = std::string(plugin::kMagicCookieKey),
          .cookie_value = std::string(plugin::kMagicCookieValue),
          .mtls = false,  // a test that wants it sets PLUGIN_CLIENT_CERT itself
          .stderr_sink = [err = process->err_](std::string_view line) { err->Append(line); },
          .env = options.env,
          .stdout_sink = [out = process->out_](std::string_view text) { out->Append(text); },
          .default_signals = true,
      }));
  return process;
}

base::Result<std::unique_ptr<PluginProcess>> PluginProcess::Launch(const LaunchOptions& options) {
  ASSIGN_OR_RETURN(auto process, Start(options));
  if (auto handshake = process->process_->AwaitHandshake(options.timeout); !handshake) {
    return base::Fail(
        base::Error::Format("%s; stderr: %s", handshake.error().message(), process->Stderr()));
  }
  // Everything written to stderr before the line ends with this event; waiting for it keeps
  // tests from racing the reader thread.
  auto has_address = [](std::string_view err) {
    return err.find("\"@message\":\"plugin address\"") != err.npos;
  };
  if (!process->err_->WaitFor(has_address, options.timeout)) {
    return base::Fail("no \"plugin address\" event before the handshake line; stderr: " +
                      process->Stderr());
  }
  return process;
}

base::Result<RunResult> PluginProcess::Run(const LaunchOptions& options) {
  ASSIGN_OR_RETURN(auto process, Start(options));
  RunResult result;
  result.exit_status = process->WaitForExit(options.timeout);
  if (result.exit_status < 0) {
    return base::Fail(base::Error::Format("still running after %d ms; stderr: %s",
                                          options.timeout.count(), process->Stderr()));
  }
  process->process_->AwaitOutputEnd();
  result.out = process->Stdout();
  result.err = process->Stderr();
  return result;
}

PluginProcess::~PluginProcess() {
  const std::string socket = process_ ? process_->handshake().address : "";
  process_.reset();  // kills the child if it still runs
  // A plugin killed by SIGKILL leaves its socket and the directory around it behind.
  struct stat st;
  if (!socket.empty() && ::lstat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
    ::unlink(socket.c_str());
    ::rmdir(std::filesystem::path(socket).parent_path().c_str());
  }
}

std::shared_ptr<grpc::Channel> PluginProcess::Channel(
    std::shared_ptr<grpc::ChannelCredentials> credentials) const {
  if (!credentials) credentials = grpc::InsecureChannelCredentials();
  grpc::ChannelArguments args;
  // One channel per call site: tests must not share a connection by accident.
  args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
  return grpc::CreateCustomChannel("unix:" + handshake().address, credentials, args);
}

std::shared_ptr<grpc::ChannelCredentials> PluginProcess::MutualTlsCredentials(
    std::string cert_pem, std::string key_pem) const {
  auto credentials = plugin_host::MutualTlsCredentials(
      handshake(), {.cert_pem = std::move(cert_pem), .key_pem = std::move(key_pem)});
  if (!credentials) {
    ADD_FAILURE() << credentials.error().message();
    return grpc::InsecureChannelCredentials();
  }
  return *credentials;
}

int PluginProcess::Shutdown(std::chrono::milliseconds timeout) {
  auto stub = plugin::GRPCController::NewStub(Channel());
  grpc::ClientContext context;
  context.set_deadline(std::chrono::system_clock::now() + timeout);
  plugin::Empty request, response;
  stub->Shutdown(&context, request, &response).ok();  // the reply may be cut off
  return WaitForExit(timeout);
}

void PluginProcess::Signal(int signal) const { ::kill(pid(), signal); }

int PluginProcess::WaitForExit(std::chrono::milliseconds timeout) {
  return process_->WaitForExit(timeout).value_or(-1);
}

std::string PluginProcess::Stdout() const { return out_->Text(); }
std::string PluginProcess::Stderr() const { return err_->Text(); }

bool PluginProcess::WaitForStderr(const std::function<bool(std::string_view)>& done,
                                  std::chrono::milliseconds timeout) const {
  return err_->WaitFor(done, timeout);
}

}  // namespace support
