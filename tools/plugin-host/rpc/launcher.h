// Launching the plugin as the host does: cookie, PLUGIN_PROTOCOL_VERSIONS=5, automatic mutual
// TLS, the handshake line, a gRPC channel to the socket it names, and Shutdown at the end.
//
//   auto plugin = PluginProcess::Launch({.executable = path});
//   if (!plugin) return Fail(plugin.error());
//   vnplugin5::Provider::Stub stub((*plugin)->channel());
//   ...
//   (*plugin)->Stop();
#pragma once

#include <grpcpp/channel.h>
#include <sys/types.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "base/error.h"

namespace plugin_host {

struct LaunchOptions {
  std::string executable;
  // The launch cookie the plugin expects in its environment.
  std::string cookie_key, cookie_value;
  bool mtls = true;
  // Receives every line the plugin writes to its standard error, without the line feed.
  std::function<void(std::string_view line)> stderr_sink;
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

class PluginProcess {
 public:
  static base::Result<std::unique_ptr<PluginProcess>> Launch(LaunchOptions options);

  PluginProcess(const PluginProcess&) = delete;
  PluginProcess& operator=(const PluginProcess&) = delete;
  // Kills the plugin by its PID when Stop did not end it.
  ~PluginProcess();

  const std::shared_ptr<grpc::Channel>& channel() const { return channel_; }
  pid_t pid() const { return pid_; }

  // Calls plugin.GRPCController/Shutdown and waits for the process to exit (killing it after a
  // grace period). Fails when the plugin did not exit with status 0.
  base::Status Stop();

 private:
  PluginProcess() = default;
  struct Reader;
  base::Status Reap(int grace_ms);

  pid_t pid_ = -1;
  bool reaped_ = false;
  int exit_status_ = -1;
  std::shared_ptr<grpc::Channel> channel_;
  std::shared_ptr<Reader> reader_state_;
  std::thread reader_;
};

}  // namespace plugin_host
