// Launching the plugin as the host does: cookie, PLUGIN_PROTOCOL_VERSIONS=5, automatic mutual
// TLS, the handshake line, a gRPC channel to the socket it names, and Shutdown at the end.
//
//   auto plugin = PluginProcess::Launch({.executable = path});
//   if (!plugin) return Fail(plugin.error());
//   vnplugin5::Provider::Stub stub((*plugin)->channel());
//   ...
//   (*plugin)->Stop();
//
// Tests of the plugin's own start-up take the steps one by one: Start (with environment changes
// and both streams captured), AwaitHandshake, then channels of their own.
#pragma once

#include <grpcpp/channel.h>
#include <grpcpp/security/credentials.h>
#include <sys/types.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/error.h"
#include "rpc/client_cert.h"

namespace plugin_host {

// Every member has a default, so that designated initializers may leave any out.
struct LaunchOptions {
  std::string executable = {};
  // The launch cookie the plugin expects in its environment.
  std::string cookie_key = {}, cookie_value = {};
  bool mtls = true;
  // Receives every line the plugin writes to its standard error, with its line feed (the last
  // line may have none).
  std::function<void(std::string_view line)> stderr_sink = nullptr;

  // For tests of the plugin's start-up; the host leaves these as they are.
  // Changes to the environment, made after the launch variables are set; nullopt removes one.
  std::map<std::string, std::optional<std::string>> env = {};
  // Receives everything the plugin writes to its standard output, the handshake line included.
  std::function<void(std::string_view text)> stdout_sink = nullptr;
  // SIGHUP, SIGPIPE and SIGTERM start at their default action, whatever this process ignores.
  bool default_signals = false;
};

// The fields of the handshake line "1|5|unix|/tmp/plugin123|grpc|CERT".
struct Handshake {
  std::string core_version;
  std::string protocol_version;
  std::string network;
  std::string address;
  std::string protocol;
  std::string server_cert;  // base64 DER without padding; empty without TLS
};

// Splits and checks a handshake line (line feed already removed) for protocol 5 over gRPC on
// a Unix socket; `mtls` says whether a server certificate must be there.
base::Result<Handshake> ParseHandshake(std::string_view line, bool mtls);

// Channel credentials that present `client` (nothing when its cert_pem is empty) and trust only
// the server certificate of `handshake`.
base::Result<std::shared_ptr<grpc::ChannelCredentials>> MutualTlsCredentials(
    const Handshake& handshake, const ClientCertificate& client);

class PluginProcess {
 public:
  // Start, AwaitHandshake, then a channel to the socket the handshake names, connected.
  static base::Result<std::unique_ptr<PluginProcess>> Launch(LaunchOptions options);
  // Starts the plugin with the launch environment and reads both its streams; waits for nothing.
  static base::Result<std::unique_ptr<PluginProcess>> Start(LaunchOptions options);

  PluginProcess(const PluginProcess&) = delete;
  PluginProcess& operator=(const PluginProcess&) = delete;
  // Kills the plugin by its PID when Stop did not end it.
  ~PluginProcess();

  // Waits for the handshake line and checks it; fails, with the end of the plugin's stderr,
  // when the plugin closes its output or `timeout` passes first.
  base::Status AwaitHandshake(std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // REQUIRES: AwaitHandshake succeeded.
  const Handshake& handshake() const { return handshake_; }
  // Null but after Launch.
  const std::shared_ptr<grpc::Channel>& channel() const { return channel_; }
  pid_t pid() const { return pid_; }

  // The exit status (128 + N after signal N) once the plugin has ended within `timeout`;
  // nullopt while it runs.
  std::optional<int> WaitForExit(std::chrono::milliseconds timeout);
  // Returns once the plugin has closed both streams and the sinks have had all of it.
  void AwaitOutputEnd();

  // Calls plugin.GRPCController/Shutdown over channel() and waits for the process to exit
  // (killing it after a grace period). Fails when the plugin did not exit with status 0.
  base::Status Stop();

 private:
  PluginProcess() = default;
  struct Reader;
  base::Status Connect();
  // True once the plugin has ended within `timeout`, its wait status kept.
  base::Result<bool> Wait(std::chrono::milliseconds timeout);
  base::Status Reap(std::chrono::milliseconds grace);

  pid_t pid_ = -1;
  std::optional<int> wait_status_;
  std::string executable_;
  std::optional<ClientCertificate> cert_;  // presented by Launch's channel
  bool cert_sent_ = false;                 // PLUGIN_CLIENT_CERT was in the plugin's environment
  Handshake handshake_;
  std::shared_ptr<grpc::Channel> channel_;
  std::shared_ptr<Reader> reader_state_;
  std::thread reader_;
};

}  // namespace plugin_host
