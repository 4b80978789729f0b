/*
 * Answers health checks, shutdown requests and broker streams through gRPC callback reactors, and
 * turns calls to unregistered methods into UNIMPLEMENTED errors. The unary handlers finish the
 * context's default reactor before they return; streaming and generic calls get a heap-allocated
 * reactor that deletes itself in OnDone, the last callback gRPC makes on it. Connection entries
 * read from a broker stream go into the mutex-guarded BrokerTable, whose public operations drop
 * expired entries before doing their own work.
 */
#include "plugin/services.h"

#include <utility>

#include "absl/strings/str_format.h"
#include "base/quote.h"

namespace plugin {
namespace {

using grpc::health::v1::HealthCheckRequest;

// Sends the current status once; the status never changes, so the stream then waits for the
// caller to go away.
class WatchReactor final : public grpc::ServerWriteReactor<HealthCheckResponse> {
 public:
  explicit WatchReactor(HealthCheckResponse::ServingStatus status) {
    response_.set_status(status);
    // The write is under way before any callback can run, which is why writing_ starts out true.
    // The message is a member because it must stay alive until OnWriteDone.
    StartWrite(&response_);
  }

  // Finish waits for both the end of the write and the cancellation, and whichever comes second
  // triggers it. A cancel during the write just sets cancelled_, and this method then ends the
  // call.
  void OnWriteDone(bool /*ok*/) override {
    base::MutexLock lock(mu_);
    writing_ = false;
    if (cancelled_) FinishLocked();
  }
  void OnCancel() override {
    base::MutexLock lock(mu_);
    cancelled_ = true;
    if (!writing_) FinishLocked();
  }
  void OnDone() override { delete this; }

 private:
  void FinishLocked() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
    // An RPC may be finished once, so a repeated request to finish is dropped here.
    if (finished_) return;
    finished_ = true;
    Finish(grpc::Status(grpc::StatusCode::CANCELLED, "Stream has ended."));
  }

  HealthCheckResponse response_;
  base::Mutex mu_;
  bool writing_ ABSL_GUARDED_BY(mu_) = true;
  bool cancelled_ ABSL_GUARDED_BY(mu_) = false;
  bool finished_ ABSL_GUARDED_BY(mu_) = false;
};

// Keeps one read outstanding at a time and files what arrives. It holds a reference to the table
// owned by BrokerService, so the service must outlive its streams.
class StartStreamReactor final : public grpc::ServerBidiReactor<ConnInfo, ConnInfo> {
 public:
  explicit StartStreamReactor(BrokerTable& table) : table_(table) { StartRead(&incoming_); }

  // A failed read means the host ended the stream or went away; either closes the broker.
  void OnReadDone(bool ok) override {
    if (!ok) {
      Finish(grpc::Status::OK);
      return;
    }
    // The entry is moved out before the next StartRead, which writes into the same incoming_.
    // Clear puts the moved-from message back into a known empty state.
    table_.File(std::move(incoming_));
    incoming_.Clear();
    StartRead(&incoming_);
  }
  void OnDone() override { delete this; }

 private:
  BrokerTable& table_;
  ConnInfo incoming_;
};

class UnimplementedReactor final : public grpc::ServerGenericBidiReactor {
 public:
  // Finishes straight from the constructor, without reading the request or writing a message.
  explicit UnimplementedReactor(grpc::Status status) { Finish(std::move(status)); }
  void OnDone() override { delete this; }
};

}  // namespace

HealthCheckResponse::ServingStatus HealthService::StatusOf(std::string_view service) {
  return service.empty() || service == "plugin" ? HealthCheckResponse::SERVING
                                                : HealthCheckResponse::SERVICE_UNKNOWN;
}

grpc::ServerUnaryReactor* HealthService::Check(grpc::CallbackServerContext* context,
                                               const HealthCheckRequest* request,
                                               HealthCheckResponse* response) {
  grpc::ServerUnaryReactor* reactor = context->DefaultReactor();
  const auto status = StatusOf(request->service());
  // A unary check reports an unknown name as a NOT_FOUND error, whereas Watch sends
  // SERVICE_UNKNOWN as an ordinary message and keeps its stream open.
  if (status == HealthCheckResponse::SERVICE_UNKNOWN) {
    reactor->Finish(grpc::Status(grpc::StatusCode::NOT_FOUND, "unknown service"));
  } else {
    response->set_status(status);
    reactor->Finish(grpc::Status::OK);
  }
  return reactor;
}

grpc::ServerWriteReactor<HealthCheckResponse>* HealthService::Watch(
    grpc::CallbackServerContext*, const HealthCheckRequest* request) {
  return new WatchReactor(StatusOf(request->service()));
}

grpc::ServerUnaryReactor* ControllerService::Shutdown(grpc::CallbackServerContext* context,
                                                      const Empty*, Empty*) {
  grpc::ServerUnaryReactor* reactor = context->DefaultReactor();
  // The answer is handed to gRPC before the callback, which may start a shutdown that cuts off
  // calls still running.
  reactor->Finish(grpc::Status::OK);
  request_shutdown_();
  return reactor;
}

grpc::ServerBidiReactor<ConnInfo, ConnInfo>* BrokerService::StartStream(
    grpc::CallbackServerContext*) {
  return new StartStreamReactor(table_);
}

grpc::Status UnknownMethodService::StatusFor(std::string_view full_method) const {
  // "/plugin.GRPCBroker/Foo" loses its leading slash and is split at the last one into service
  // "plugin.GRPCBroker" and method "Foo". "/Foo" has no slash left after the first step and is
  // reported as malformed.
  if (full_method.starts_with('/')) full_method.remove_prefix(1);
  const size_t slash = full_method.rfind('/');
  if (slash == full_method.npos) {
    return grpc::Status(grpc::StatusCode::UNIMPLEMENTED,
                        "malformed method name: " + base::Quote(full_method));
  }
  const std::string_view service = full_method.substr(0, slash);
  const std::string_view method = full_method.substr(slash + 1);
  if (known_services_.contains(service)) {
    return grpc::Status(grpc::StatusCode::UNIMPLEMENTED,
                        absl::StrFormat("unknown method %s for service %s", method, service));
  }
  return grpc::Status(grpc::StatusCode::UNIMPLEMENTED,
                      absl::StrFormat("unknown service %s", service));
}

grpc::ServerGenericBidiReactor* UnknownMethodService::CreateReactor(
    grpc::GenericCallbackServerContext* context) {
  return new UnimplementedReactor(StatusFor(context->method()));
}

void BrokerTable::File(ConnInfo info, Clock::time_point now) {
  base::MutexLock lock(mu_);
  DropExpiredLocked(now);
  // The id is read first because the next line moves info away. With the default ttl of 5 s, an
  // entry filed at second 10 can be claimed until just before second 15.
  const uint32_t id = info.service_id();
  entries_[id].push_back({std::move(info), now + ttl_});
}

std::optional<ConnInfo> BrokerTable::Claim(uint32_t service_id, Clock::time_point now) {
  base::MutexLock lock(mu_);
  DropExpiredLocked(now);
  // An id found here has at least one entry, so front() is valid: both this method and
  // DropExpiredLocked erase a queue as soon as it is empty.
  auto it = entries_.find(service_id);
  if (it == entries_.end()) return std::nullopt;
  ConnInfo info = std::move(it->second.front().info);
  it->second.pop_front();
  if (it->second.empty()) entries_.erase(it);
  return info;
}

size_t BrokerTable::size(Clock::time_point now) {
  base::MutexLock lock(mu_);
  DropExpiredLocked(now);
  size_t n = 0;
  // Counts entries, not ids: two under id 7 and one under id 9 give 3.
  for (const auto& [id, queue] : entries_) n += queue.size();
  return n;
}

void BrokerTable::DropExpiredLocked(Clock::time_point now) {
  for (auto it = entries_.begin(); it != entries_.end();) {
    auto& queue = it->second;
    // Entries of one id are filed in time order, so the expired ones lead.
    while (!queue.empty() && queue.front().expiry <= now) queue.pop_front();
    it = queue.empty() ? entries_.erase(it) : std::next(it);
  }
}

}  // namespace plugin
