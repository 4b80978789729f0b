// The built plugin executable launched as the host launches it, through plugin-host's launcher
// (plugin_host::PluginProcess), for tests of the plugin and of whole conversations with it: the
// launch environment with the test's changes, the handshake line read with a time-out, grpc++
// channels to unix:<path> (plain or mutual TLS), both standard streams captured, and the child
// stopped by its PID.
//
//   auto plugin = support::PluginProcess::Launch({});   // cookie set, PLUGIN_PROTOCOL_VERSIONS=5
//   ASSERT_TRUE(plugin) << plugin.error().message();
//   auto health = grpc::health::v1::Health::NewStub((*plugin)->Channel());
//   ...
//   EXPECT_EQ((*plugin)->Shutdown(), 0);   // GRPCController/Shutdown, then the exit status
//
// With mutual TLS the host's client certificate goes into the environment and the channel
// trusts the server certificate of handshake field 6:
//
//   auto client = plugin::GenerateServerCertificate();   // any self-signed cert will do
//   auto plugin = support::PluginProcess::Launch({.env = {{"PLUGIN_CLIENT_CERT",
//   client->cert_pem}}}); auto channel =
//   (*plugin)->Channel((*plugin)->MutualTlsCredentials(client->cert_pem, client->key_pem));
//
// For a launch that ends by itself (refusals, start-up errors) use Run, which waits for the
// exit and returns both streams. A PluginProcess that is destroyed while its child still runs
// kills the child with SIGKILL and removes the socket and directory it leaves behind. The child
// gets SIGTERM when the thread that launched it ends (PR_SET_PDEATHSIG), so a crashed test
// leaves no plugin running: launch from a thread that outlives the PluginProcess. The child
// starts with the default effect of SIGHUP, SIGPIPE and SIGTERM, whatever the test ignores.
#pragma once

#include <grpcpp/channel.h>
#include <grpcpp/security/credentials.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "rpc/launcher.h"

namespace support {

struct LaunchOptions {
  // Changes to the test process's environment; nullopt removes the variable. Before these are
  // applied, VN_PLUGIN_MAGIC_COOKIE is set to the launch cookie, PLUGIN_PROTOCOL_VERSIONS to
  // "5", PLUGIN_HOST_PID to this process, and PLUGIN_CLIENT_CERT is removed.
  std::map<std::string, std::optional<std::string>> env;
  std::string executable = PLUGIN_EXECUTABLE;
  std::chrono::milliseconds timeout{10000};  // for the handshake line, or for Run's exit
};

// `env` with the provider's PDNS_ variables removed unless `env` sets them, so that nothing
// leaks into the plugin from the test process's own environment.
inline std::map<std::string, std::optional<std::string>> WithoutProviderEnv(
    std::map<std::string, std::optional<std::string>> env = {}) {
  for (const char* name :
       {"PDNS_API_KEY", "PDNS_SERVER_URL", "PDNS_INSECURE_HTTPS", "PDNS_CACERT",
        "PDNS_RETRY_DELAY_MS", "PDNS_MAX_RESPONSE_BYTES", "PDNS_IDLE_TIMEOUT_SECONDS"}) {
    env.try_emplace(name, std::nullopt);
  }
  return env;
}

// What a launch that ended by itself wrote, and its exit status (128 + N after signal N).
struct RunResult {
  int exit_status = -1;
  std::string out;
  std::string err;
};

class PluginProcess {
 public:
  // Starts the child and waits for its handshake line and for the "plugin address" event that
  // precedes it on stderr, so Stderr() then holds all the start-up output. Fails when the child
  // ends or the time-out passes first; the error then holds the child's stderr.
  static base::Result<std::unique_ptr<PluginProcess>> Launch(const LaunchOptions& options);
  // Starts the child and waits for it to end; fails only when it cannot start or the time-out
  // passes (the child is then killed).
  static base::Result<RunResult> Run(const LaunchOptions& options);

  PluginProcess(const PluginProcess&) = delete;
  PluginProcess& operator=(const PluginProcess&) = delete;
  ~PluginProcess();

  pid_t pid() const { return process_->pid(); }
  const plugin_host::Handshake& handshake() const { return process_->handshake(); }

  // A channel to unix:<address>; plain unless `credentials` are given.
  std::shared_ptr<grpc::Channel> Channel(
      std::shared_ptr<grpc::ChannelCredentials> credentials = nullptr) const;
  // TLS credentials presenting the given client certificate and trusting only the server
  // certificate of handshake field 6. An empty `cert_pem` presents none.
  std::shared_ptr<grpc::ChannelCredentials> MutualTlsCredentials(std::string cert_pem,
                                                                 std::string key_pem) const;

  // Calls GRPCController/Shutdown (its reply may be cut off) and returns the exit status, or
  // -1 when the child has not ended within `timeout`.
  int Shutdown(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Sends `signal` to the child.
  void Signal(int signal) const;
  // The exit status once the child has ended within `timeout`, else -1.
  int WaitForExit(std::chrono::milliseconds timeout);

  // Everything the child has written so far.
  std::string Stdout() const;
  std::string Stderr() const;
  // Waits until `done` holds for the stderr so far; returns whether it did within `timeout`.
  bool WaitForStderr(const std::function<bool(std::string_view)>& done,
                     std::chrono::milliseconds timeout) const;

 private:
  struct Capture;
  PluginProcess() = default;
  static base::Result<std::unique_ptr<PluginProcess>> Start(const LaunchOptions& options);

  std::shared_ptr<Capture> out_;
  std::shared_ptr<Capture> err_;
  std::unique_ptr<plugin_host::PluginProcess> process_;
};

}  // namespace support
