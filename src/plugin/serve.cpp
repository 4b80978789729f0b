#include "plugin/serve.h"

#include <fcntl.h>
#include <grpc/grpc.h>
#include <grpcpp/health_check_service_interface.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "absl/strings/str_format.h"
#include "base/log.h"
#include "base/mutex.h"
#include "base/quote.h"
#include "plugin/interrupts.h"
#include "plugin/mtls.h"
#include "plugin/negotiate.h"
#include "plugin/parent_watch.h"
#include "plugin/provider_server.h"
#include "plugin/services.h"
#include "plugin/socket_dir.h"
#include "plugin/std_streams.h"
#include "plugin/structured_log.h"
#include "vnplugin5.grpc.pb.h"

namespace plugin {
namespace {

std::string_view Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// How long handlers still running at Shutdown may take before the process ends anyway.
constexpr std::chrono::seconds kHandlerGrace(1);

// Set once by the controller's Shutdown or the parent watch, awaited by Serve's thread.
class ShutdownRequest {
 public:
  void Notify() {
    base::MutexLock lock(mu_);
    requested_ = true;
    cv_.notify_all();
  }
  void Wait() {
    base::MutexLock lock(mu_);
    while (!requested_) cv_.wait(mu_);
  }

 private:
  base::Mutex mu_;
  std::condition_variable_any cv_;
  bool requested_ ABSL_GUARDED_BY(mu_) = false;
};

// Keeps gRPC initialised while it lives, so that gRPC's teardown runs once, when this goes, and
// within the grace: it joins a poller that a large answer may have left in a wait of up to 10 s.
class GrpcInitialised {
 public:
  GrpcInitialised() { grpc_init(); }
  ~GrpcInitialised() {
    auto done = std::async(std::launch::async, grpc_shutdown);
    if (done.wait_for(kHandlerGrace) == std::future_status::timeout) std::_Exit(0);
  }
  GrpcInitialised(const GrpcInitialised&) = delete;
  GrpcInitialised& operator=(const GrpcInitialised&) = delete;
};

// The version agreed with the host; every unusable entry of its list is reported.
Negotiated Negotiate() {
  Negotiated negotiated = NegotiateVersion(Env("PLUGIN_PROTOCOL_VERSIONS"));
  for (const std::string& piece : negotiated.invalid) {
    // A line of its own: the JSON log events that follow are read line by line.
    base::WriteAll(STDERR_FILENO,
                   "server sent invalid plugin version " + base::Quote(piece) + "\n");
  }
  return negotiated;
}

// A copy of the original stderr for both loggers, which keep it once fd 2 leads into a pipe.
int KeepLogFd() {
  const int log_fd = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  return log_fd >= 0 ? log_fd : STDERR_FILENO;
}

// Start-up failures end with status 1: a host that reads status 0 takes a plugin that never
// served for one that ended normally, and hides the reason logged here.
int InitError(const StructuredLogger& log, const base::Error& error) {
  log.Log(Level::kError, "plugin init error", {{"error", error}});
  return 1;
}

// The process whose end ends serving: the one PLUGIN_HOST_PID names, else the parent. An error
// when the named one is gone already.
base::Result<pid_t> HostProcess(pid_t parent) {
  const std::string_view named = Env("PLUGIN_HOST_PID");
  if (named.empty()) return parent;
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(named.data(), named.data() + named.size(), pid);
  if (error != std::errc() || end != named.data() + named.size() || pid <= 0) {
    return base::Fail(
        absl::StrFormat("PLUGIN_HOST_PID %s is not a process ID", base::Quote(named)));
  }
  if (!ProcessExists(pid)) {
    return base::Fail(absl::StrFormat("the host process %d (PLUGIN_HOST_PID) is gone", pid));
  }
  return pid;
}

// Plain gRPC, or mutual TLS when the host sent its client certificate.
base::Result<MutualTls> Security(const StructuredLogger& log) {
  if (const std::string_view client_pem = Env("PLUGIN_CLIENT_CERT"); !client_pem.empty()) {
    return SetUpMutualTls(client_pem, log);
  }
  return MutualTls{grpc::InsecureServerCredentials(), ""};
}

// The services on the socket; they outlive the server that Start builds.
class Services {
 public:
  Services(grpc::Service* provider, std::function<void()> request_shutdown)
      : provider_(provider),
        controller_(std::move(request_shutdown)),
        unknown_(KnownServices(provider != nullptr)) {
    // grpc++'s own health service must stay off: it answers unknown names with an empty
    // message.
    grpc::EnableDefaultHealthCheckService(false);
  }

  // Listens on `socket_path`; null when the server could not be built or bound.
  std::unique_ptr<grpc::Server> Start(const std::string& socket_path,
                                      std::shared_ptr<grpc::ServerCredentials> credentials) {
    grpc::ServerBuilder builder;
    // As large as the host's own receive limit: a change to a set of 100,000 values arrives as
    // one message of some megabytes, over gRPC's default of 4 MiB.
    builder.SetMaxReceiveMessageSize(INT_MAX);
    builder.AddListeningPort("unix:" + socket_path, std::move(credentials));
    if (provider_ != nullptr) builder.RegisterService(provider_);
    builder.RegisterService(&health_);
    builder.RegisterService(&controller_);
    builder.RegisterService(&broker_);
    builder.RegisterCallbackGenericService(&unknown_);
    return builder.BuildAndStart();
  }

 private:
  static std::set<std::string, std::less<>> KnownServices(bool with_provider) {
    std::set<std::string, std::less<>> known = {grpc::health::v1::Health::service_full_name(),
                                                GRPCController::service_full_name(),
                                                GRPCBroker::service_full_name()};
    if (with_provider) known.insert(vnplugin5::Provider::service_full_name());
    return known;
  }

  grpc::Service* provider_;
  HealthService health_;
  ControllerService controller_;
  BrokerService broker_;
  UnknownMethodService unknown_;
};

// A deadline already past cuts every call still running off from its caller at once. grpc++
// still waits for their handlers to return (a provider call may be blocked on the network),
// so after a short grace the process ends without them.
void Stop(std::unique_ptr<grpc::Server> server, const SocketDir& dir) {
  auto stopped = std::async(std::launch::async,
                            [&server] { server->Shutdown(std::chrono::system_clock::now()); });
  if (stopped.wait_for(kHandlerGrace) == std::future_status::timeout) {
    dir.Remove();
    std::_Exit(0);
  }
  stopped.get();
  server.reset();
  dir.Remove();
}

}  // namespace

int Serve(schema::Provider (*provider_func)()) {
  // Neither a core dump nor a debugger of the same user may read the key once it arrives.
  ::prctl(PR_SET_DUMPABLE, 0);
  // A write to a peer that has gone (a log line to a host that died, a server's closed
  // connection) fails with EPIPE instead of ending the process; a host that is gone ends it
  // through the parent watch.
  ::signal(SIGPIPE, SIG_IGN);
  const pid_t parent = ::getppid();
  std::unique_ptr<grpc::Service> provider_service =
      NewProviderService(std::make_shared<const schema::Provider>(provider_func()));

  if (!CookieMatches(std::getenv(std::string(kMagicCookieKey).c_str()))) {
    base::WriteAll(STDERR_FILENO, kRefusal);
    return 1;
  }
  const Negotiated negotiated = Negotiate();
  const int log_fd = KeepLogFd();
  base::SetLogFd(log_fd);
  const StructuredLogger log(log_fd);
  const auto host = HostProcess(parent);
  if (!host) return InitError(log, host.error());
  // A host that runs as pid 1 (a container's first process) cannot be told from init taking
  // over the plugin of a launcher that has ended, and refusing it would break such hosts.
  if (parent == 1 && Env("PLUGIN_HOST_PID").empty()) {
    log.Log(Level::kWarn,
            "the plugin's parent is pid 1, taken for the host (a host that runs as pid 1 sets "
            "PLUGIN_HOST_PID=1); a plugin whose launcher ended before it started serves until "
            "Shutdown");
  }

  auto pipes = OutputPipes::Create();
  auto interrupts = InterruptCounter::Create();
  if (!pipes || !interrupts) {
    const base::Error& error = !pipes ? pipes.error() : interrupts.error();
    base::WriteAll(STDERR_FILENO, absl::StrFormat("Error preparing plugin: %s\n", error.message()));
    return 1;
  }

  auto dir = SocketDir::Create(TempDir());
  if (!dir) return InitError(log, dir.error());
  RemoveOnTerminationSignals(**dir);
  const std::string& socket_path = (*dir)->socket_path();

  const GrpcInitialised grpc_initialised;  // before every gRPC object: it outlives them
  auto security = Security(log);
  if (!security) return 1;  // logged
  ShutdownRequest shutdown;
  Services services(provider_service.get(), [&shutdown] { shutdown.Notify(); });
  std::unique_ptr<grpc::Server> server = services.Start(socket_path, security->credentials);
  if (!server) {
    return InitError(log,
                     base::Error::Format("listen unix %s: the server could not bind", socket_path));
  }
  log.Log(Level::kDebug, "plugin address", {{"network", "unix"}, {"address", socket_path}});

  // Counting starts before the line goes out: a host may interrupt as soon as it has read it.
  (*interrupts)->Start(log);
  base::WriteAll(STDOUT_FILENO,
                 absl::StrFormat("1|%d|unix|%s|%s|%s\n", negotiated.version, socket_path,
                                 negotiated.protocol, security->handshake_certificate));
  pipes->RedirectAndDiscard();

  {
    const ParentWatch watch(*host, *host == parent, [&shutdown] { shutdown.Notify(); });
    shutdown.Wait();
  }
  Stop(std::move(server), **dir);
  return 0;
}

}  // namespace plugin
