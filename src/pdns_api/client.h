// The client of the PowerDNS HTTP API: who it talks to (URL, key, API generation, server
// version), how often it tries, and NewClient, which asks the server before anything is shared.
// The operations live with their endpoint family: zones.h, record_sets.h, server.h.
//
// Thread safety: a Client is immutable once NewClient (or Create) returned it; any number of
// threads may run operations on one Client at once (each request has its own curl handle).
//
//   auto client = pdns_api::NewClient("http://127.0.0.1:8081", key, {});
//   if (!client) return client.error();   // "Error while creating client: ..."
//   auto zone = pdns_api::GetZone(**client, "example.com.");
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "http/transport.h"
#include "pdns_api/write_batch.h"
#include "pdns_api/zone_snapshot.h"

namespace pdns_api {

// The scheme given to a server URL that has none, or one other than http and https.
inline constexpr std::string_view kDefaultSchema = "https";

// The server ID of the API's paths (/servers/{id}/...): PowerDNS names itself "localhost".
inline constexpr std::string_view kDefaultServerID = "localhost";

// The tries of a repeated request: at most `tries`, the wait before each repeat doubling from
// `first_delay` up to `max_delay`, every wait a random share of half to all of it (so callers
// that failed together do not return together). The defaults wait 9.5 s in all at most.
struct RetrySchedule {
  int tries = 8;
  std::chrono::milliseconds first_delay{100};
  std::chrono::milliseconds max_delay{3200};

  // The wait before try `n` (2 or more).
  std::chrono::milliseconds DelayBefore(int n) const;
};

// The default schedule with first_delay read from PDNS_RETRY_DELAY_MS, a whole number of
// milliseconds from 0 to 60000, when that is set (other values leave the default).
RetrySchedule RetryScheduleFromEnvironment();

// Waits between tries; tests pass one that records the waits and returns at once.
using Sleeper = std::function<void(std::chrono::milliseconds)>;

// What a create leaves: the object made, or the error; with the error, `kept` holds the object
// when it is on the server all the same (the answer was lost or unusable): the state keeps it,
// and the error is reported.
template <typename T>
struct Created {
  base::Result<T> result;
  std::optional<T> kept;

  bool ok() const { return result.has_value(); }
  // The object to keep in the state, made or kept; null when there is none.
  const T* object() const { return result ? &*result : kept ? &*kept : nullptr; }
  base::Status status() const {
    if (result) return base::Ok();
    return base::Fail(result.error());
  }
};

class Client {
 public:
  // A client of a known API generation (`api_version` 1 for "/api/v1", 0 for none) that sends
  // nothing until asked. NewClient builds one after the server answered; tests build one for a
  // scripted server. `server_version` empty is taken as a newer release than any known;
  // `sleep` empty waits on the clock.
  static std::unique_ptr<Client> Create(std::string server_url, std::string api_key,
                                        int64_t api_version,
                                        std::unique_ptr<http::Transport> transport,
                                        std::string server_version = "", RetrySchedule retry = {},
                                        Sleeper sleep = {},
                                        std::string server_id = std::string(kDefaultServerID));

  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  const std::string& server_url() const { return server_url_; }
  const std::string& server_version() const { return server_version_; }
  const std::string& api_key() const { return api_key_; }
  const std::string& server_id() const { return server_id_; }
  int64_t api_version() const { return api_version_; }
  const RetrySchedule& retry() const { return retry_; }

  // The answers record-set reads share and the queues of record-set writes: shared by every
  // call on the client, and safe to use from any number of them at once.
  ZoneSnapshots& snapshots() const { return snapshots_; }
  // REQUIRES: the client is not shared yet.
  void SetSnapshotSettings(ZoneSnapshots::Settings settings) { snapshots_.Configure(settings); }
  WriteBatches& write_batches() const { return write_batches_; }
  // The servers on this one's database whose caches a change to a zone flushes (cache.h).
  // REQUIRES: the client is not shared yet.
  const std::vector<std::unique_ptr<Client>>& flush_servers() const { return flush_servers_; }
  void SetFlushServers(std::vector<std::unique_ptr<Client>> servers) {
    flush_servers_ = std::move(servers);
  }

 private:
  friend class Requests;  // the request path every endpoint family shares (request.h)
  Client(std::string server_url, std::string api_key, std::unique_ptr<http::Transport> transport,
         RetrySchedule retry, Sleeper sleep, std::string server_id);
  friend base::Result<std::unique_ptr<Client>> NewClient(std::string_view server_url,
                                                         std::string_view api_key,
                                                         http::TlsSettings tls, RetrySchedule retry,
                                                         Sleeper sleep, std::string_view server_id);

  std::string server_url_;
  std::string server_version_;
  std::string api_key_;
  std::string server_id_{kDefaultServerID};
  int64_t api_version_ = -1;  // unknown only while NewClient constructs
  std::unique_ptr<http::Transport> http_;
  RetrySchedule retry_;
  Sleeper sleep_;
  mutable ZoneSnapshots snapshots_;
  mutable WriteBatches write_batches_;
  std::vector<std::unique_ptr<Client>> flush_servers_;
};

// REQUIRES: nothing. Sends the generation probe and the version request (server.h) to the
// server `server_id`, which every later request addresses.
base::Result<std::unique_ptr<Client>> NewClient(
    std::string_view server_url, std::string_view api_key, http::TlsSettings tls,
    RetrySchedule retry = RetryScheduleFromEnvironment(), Sleeper sleep = {},
    std::string_view server_id = kDefaultServerID);

// "/servers/" and the client's server ID as one percent-escaped path segment.
std::string ServerEndpoint(const Client& client);

base::Result<std::string> SanitizeURL(std::string_view url);

}  // namespace pdns_api
