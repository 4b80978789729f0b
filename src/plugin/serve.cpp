#include "plugin/serve.h"

#include <fcntl.h>
#include <grpc/grpc.h>
#include <grpcpp/health_check_service_interface.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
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
#include "plugin/provider_server.h"
#include "plugin/services.h"
#include "plugin/socket_path.h"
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

// Set once by the controller's Shutdown, awaited by Serve's thread.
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

// Removes the socket file unless something other than a socket has taken the path.
void RemoveSocket(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(path.c_str());
}

}  // namespace

int Serve(schema::Provider (*provider_func)()) {
  std::unique_ptr<grpc::Service> provider_service =
      plugin::NewProviderService(std::make_shared<const schema::Provider>(provider_func()));

  if (!CookieMatches(std::getenv(std::string(kMagicCookieKey).c_str()))) {
    base::WriteAll(STDERR_FILENO, kRefusal);
    return 1;
  }

  const Negotiated negotiated = NegotiateVersion(Env("PLUGIN_PROTOCOL_VERSIONS"));
  for (const std::string& piece : negotiated.invalid) {
    base::WriteAll(STDERR_FILENO, "server sent invalid plugin version " + base::Quote(piece));
  }

  // Both loggers keep this copy of the original stderr once fd 2 leads into a pipe.
  int log_fd = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  if (log_fd < 0) log_fd = STDERR_FILENO;
  base::SetLogFd(log_fd);
  const StructuredLogger log(log_fd);

  auto pipes = OutputPipes::Create();
  auto interrupts = InterruptCounter::Create();
  if (!pipes || !interrupts) {
    const base::Error& error = !pipes ? pipes.error() : interrupts.error();
    base::WriteAll(STDERR_FILENO, absl::StrFormat("Error preparing plugin: %s\n", error.message()));
    return 1;
  }

  auto path = ReserveSocketPath(TempDir());
  if (!path) {
    log.Log(Level::kError, "plugin init error", {{"error", path.error()}});
    return 0;
  }

  const GrpcInitialised grpc_initialised;  // before every gRPC object: it outlives them
  std::shared_ptr<grpc::ServerCredentials> credentials = grpc::InsecureServerCredentials();
  std::string handshake_certificate;
  if (const std::string_view client_pem = Env("PLUGIN_CLIENT_CERT"); !client_pem.empty()) {
    auto tls = SetUpMutualTls(client_pem, log);
    if (!tls) return 1;
    credentials = std::move(tls->credentials);
    handshake_certificate = std::move(tls->handshake_certificate);
  }

  // grpc++'s own health service must stay off: it answers unknown names with an empty message.
  grpc::EnableDefaultHealthCheckService(false);
  ShutdownRequest shutdown;
  HealthService health;
  ControllerService controller([&shutdown] { shutdown.Notify(); });
  BrokerService broker;
  grpc::ServerBuilder builder;
  builder.AddListeningPort("unix:" + *path, credentials);
  if (provider_service) builder.RegisterService(provider_service.get());
  builder.RegisterService(&health);
  builder.RegisterService(&controller);
  builder.RegisterService(&broker);
  std::set<std::string, std::less<>> known = {grpc::health::v1::Health::service_full_name(),
                                              GRPCController::service_full_name(),
                                              GRPCBroker::service_full_name()};
  if (provider_service) known.insert(vnplugin5::Provider::service_full_name());
  UnknownMethodService unknown(std::move(known));
  builder.RegisterCallbackGenericService(&unknown);
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  if (!server) {
    log.Log(Level::kError, "plugin init error",
            {{"error", absl::StrFormat("listen unix %s: the server could not bind", *path)}});
    return 0;
  }
  log.Log(Level::kDebug, "plugin address", {{"network", "unix"}, {"address", *path}});

  // Counting starts before the line goes out: a host may interrupt as soon as it has read it.
  (*interrupts)->Start(log);
  const std::string handshake = absl::StrFormat("1|%d|unix|%s|%s|%s\n", negotiated.version, *path,
                                                negotiated.protocol, handshake_certificate);
  base::WriteAll(STDOUT_FILENO, handshake);
  pipes->RedirectAndDiscard();

  shutdown.Wait();
  // A deadline already past cuts every call still running off from its caller at once. grpc++
  // still waits for their handlers to return (a provider call may be blocked on the network),
  // so after a short grace the process ends without them.
  auto stopped = std::async(std::launch::async,
                            [&server] { server->Shutdown(std::chrono::system_clock::now()); });
  if (stopped.wait_for(kHandlerGrace) == std::future_status::timeout) {
    RemoveSocket(*path);
    std::_Exit(0);
  }
  stopped.get();
  server.reset();
  RemoveSocket(*path);
  return 0;
}

}  // namespace plugin
