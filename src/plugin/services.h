// The auxiliary gRPC services beside the provider: grpc.health.v1.Health,
// plugin.GRPCController and plugin.GRPCBroker.
//
//   plugin::HealthService health;
//   plugin::ControllerService controller([&] { stop.Notify(); });
//   plugin::BrokerService broker;
//   builder.RegisterService(&health); ...
//   plugin::UnknownMethodService unknown({"grpc.health.v1.Health", ...});
//   builder.RegisterCallbackGenericService(&unknown);
#pragma once

#include <grpcpp/generic/async_generic_service.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/mutex.h"
#include "health.grpc.pb.h"
#include "plugin.grpc.pb.h"

namespace plugin {

using HealthCheckResponse = grpc::health::v1::HealthCheckResponse;

// "" and "plugin" are SERVING for the life of the process; any other name is unknown.
class HealthService final : public grpc::health::v1::Health::CallbackService {
 public:
  // SERVING for the two known names, SERVICE_UNKNOWN otherwise.
  static HealthCheckResponse::ServingStatus StatusOf(std::string_view service);

 private:
  grpc::ServerUnaryReactor* Check(grpc::CallbackServerContext* context,
                                  const grpc::health::v1::HealthCheckRequest* request,
                                  HealthCheckResponse* response) override;
  grpc::ServerWriteReactor<HealthCheckResponse>* Watch(
      grpc::CallbackServerContext* context,
      const grpc::health::v1::HealthCheckRequest* request) override;
};

// Shutdown answers and then calls `request_shutdown`, which must only signal: stopping the
// server waits for this call, so it has to happen on another thread.
class ControllerService final : public GRPCController::CallbackService {
 public:
  explicit ControllerService(std::function<void()> request_shutdown)
      : request_shutdown_(std::move(request_shutdown)) {}

 private:
  grpc::ServerUnaryReactor* Shutdown(grpc::CallbackServerContext* context, const Empty* request,
                                     Empty* response) override;
  std::function<void()> request_shutdown_;
};

// ConnInfo entries announced by the host, filed by service_id until claimed; an entry not
// claimed within `ttl` of filing is dropped.
class BrokerTable {
 public:
  using Clock = std::chrono::steady_clock;
  explicit BrokerTable(Clock::duration ttl = std::chrono::seconds(5)) : ttl_(ttl) {}

  void File(ConnInfo info, Clock::time_point now = Clock::now());
  // The oldest live entry for `service_id`, removed from the table; nullopt when none.
  std::optional<ConnInfo> Claim(uint32_t service_id, Clock::time_point now = Clock::now());
  // Entries filed and not yet dropped or claimed.
  size_t size(Clock::time_point now = Clock::now());

 private:
  struct Entry {
    ConnInfo info;
    Clock::time_point expiry;
  };
  // Expired entries are dropped lazily, on every access: nothing can observe them otherwise.
  void DropExpiredLocked(Clock::time_point now) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);

  const Clock::duration ttl_;
  base::Mutex mu_;
  std::map<uint32_t, std::deque<Entry>> entries_ ABSL_GUARDED_BY(mu_);
};

// StartStream files every incoming ConnInfo in the table and never sends one.
class BrokerService final : public GRPCBroker::CallbackService {
 public:
  BrokerTable& table() { return table_; }

 private:
  grpc::ServerBidiReactor<ConnInfo, ConnInfo>* StartStream(
      grpc::CallbackServerContext* context) override;
  BrokerTable table_;
};

// Answers every method that no registered service has, as hosts expect: UNIMPLEMENTED with
// "unknown service S", or "unknown method M for service S" when S is one of `known_services`.
class UnknownMethodService final : public grpc::CallbackGenericService {
 public:
  explicit UnknownMethodService(std::set<std::string, std::less<>> known_services)
      : known_services_(std::move(known_services)) {}

  // The answer to the full method name "/S/M".
  grpc::Status StatusFor(std::string_view full_method) const;

 private:
  grpc::ServerGenericBidiReactor* CreateReactor(
      grpc::GenericCallbackServerContext* context) override;
  const std::set<std::string, std::less<>> known_services_;
};

}  // namespace plugin
