// The client of the PowerDNS HTTP API: URL normalisation, API-generation detection, the
// server-version request, the request builder, and the API error rule every operation shares.
//
//   auto client = powerdns::NewClient("http://127.0.0.1:8081", key, {});
//   if (!client) return client.error();   // "Error while creating client: ..."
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
#include "powerdns/documents.h"
#include "schema/declarations.h"
#include "schema/resource_data.h"

namespace powerdns {

// The scheme given to a server URL that has none, or one other than http and https.
inline constexpr std::string_view kDefaultSchema = "https";

// A zone as its refresh reads it.
struct ZoneAndApexNS {
  ZoneInfo zone;                               // its records not built
  std::optional<std::vector<Record>> apex_ns;  // see Client::GetZoneAndApexNS
};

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

// The last answer of a request that may have been sent more than once.
struct Answer {
  http::Response response;
  int tries = 1;
  // An earlier try may have reached the server: it answered 5xx or broke off after sending.
  bool earlier_reached = false;
};

// `error` naming the number of tries, when there was more than one.
base::Error AfterTries(base::Error error, int tries);

inline bool IsServerError(long status) { return status >= 500 && status <= 599; }

// A lookup answered `status` whose `body` is no zone document ({}, null, an error document):
// "Error getting zone: NAME: the server answered 200 without a zone document[, reason: %q]".
base::Error NotAZoneDocument(std::string_view name, long status, std::string_view body);

// What a create leaves. Without `error` the object was made and `value` holds it. With both,
// the answer was lost or unusable while the object is on the server: keep it, and report.
template <typename T>
struct Created {
  std::optional<T> value;
  std::optional<base::Error> error;

  bool ok() const { return !error; }
};

class Client {
 public:
  // A client of a known API generation (`api_version` 1 for "/api/v1", 0 for none) that sends
  // nothing until asked. NewClient builds one after the server answered; tests build one for a
  // scripted server.
  static std::unique_ptr<Client> Create(std::string server_url, std::string api_key,
                                        int64_t api_version,
                                        std::unique_ptr<http::Transport> transport,
                                        std::string server_version = "");

  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  const std::string& server_url() const { return server_url_; }
  const std::string& server_version() const { return server_version_; }
  const std::string& api_key() const { return api_key_; }
  int64_t api_version() const { return api_version_; }
  const RetrySchedule& retry() const { return retry_; }
  // REQUIRES: the client is not shared yet. NewClient reads PDNS_RETRY_DELAY_MS into
  // first_delay.
  void SetRetrySchedule(RetrySchedule retry) { retry_ = retry; }

  // Builds a request for `endpoint` (beginning with "/"): server URL, API prefix, endpoint;
  // X-API-Key and Accept; Content-Type for every method but GET. Probes the API generation
  // first while it is unknown.
  base::Result<http::Request> NewRequest(std::string_view method, std::string_view endpoint,
                                         std::optional<std::string> body) const;

  // Builds the request with NewRequest and sends it once; `failure`, when given, says where a
  // request without response broke off.
  base::Result<http::Response> Do(std::string_view method, std::string_view endpoint,
                                  std::optional<std::string> body = std::nullopt,
                                  http::Failure* failure = nullptr) const;

  // For a request whose repeat leaves the same result (a GET, a PUT of the zone, a PATCH of
  // REPLACE or DELETE changes, a zone DELETE): Do, repeated while tries are left after a 5xx
  // answer or a connection refused or closed before any response, each repeat logged at WARN.
  // The response is the last try's, whatever its status; a transport error of the last try
  // names the number of tries, and `failure`, when given, where that try broke off.
  base::Result<Answer> Send(std::string_view method, std::string_view endpoint,
                            std::optional<std::string> body = std::nullopt,
                            http::Failure* failure = nullptr) const;

  // Before try `tries` + 1 after `cause`: logs the repeat and waits, true; false when no
  // try is left.
  bool BackOff(int tries, std::string_view method, std::string_view endpoint,
               std::string_view cause) const;

  // Zone operations (zones.cpp). `name` is a zone name or ID; it goes into the path as one
  // percent-escaped segment.
  base::Result<std::vector<ZoneInfo>> ListZones() const;
  base::Result<ZoneInfo> GetZone(std::string_view name,
                                 ZoneRecords records = ZoneRecords::kBuild) const;
  // The zone with its apex NS set only. `apex_ns` holds that set's records when `name` is the
  // zone's name; asked by another ID, it is nullopt, for the caller to look the set up.
  base::Result<ZoneAndApexNS> GetZoneAndApexNS(std::string_view name) const;
  base::Result<bool> ZoneExists(std::string_view name) const;
  // Sent again only where the server surely did not make the zone: a refused connection, or
  // after a lookup found no zone. A zone found after a lost or unusable answer is the value.
  Created<ZoneInfo> CreateZone(const ZoneInfo& zone) const;
  // The zone by name or ID without its records; nullopt on 404.
  base::Result<std::optional<ZoneInfo>> LookUpZone(std::string_view name) const;
  base::Status UpdateZone(std::string_view name, const ZoneInfo& zone) const;
  base::Status DeleteZone(std::string_view name) const;

  // Record-set operations (record_sets.cpp). ListRecords without `only` reads the whole zone
  // document; every lookup of one set asks the server for that set and still cuts the answer
  // to it by `only`, matched by MatchesRecordSet (letter case ignored).
  base::Result<std::vector<Record>> ListRecords(
      std::string_view zone, std::optional<RecordSetKey> only = std::nullopt) const;
  base::Result<std::vector<Record>> ListRecordsInRRSet(std::string_view zone, std::string_view name,
                                                       std::string_view type) const;
  base::Result<std::vector<Record>> ListRecordsByID(std::string_view zone,
                                                    std::string_view id) const;
  base::Result<bool> RecordExists(std::string_view zone, std::string_view name,
                                  std::string_view type) const;
  base::Result<bool> RecordExistsByID(std::string_view zone, std::string_view id) const;
  // Returns the record-set ID. `rrset` is taken by value: the caller's copy is never changed.
  base::Result<std::string> ReplaceRecordSet(std::string_view zone, ResourceRecordSet rrset) const;
  // ReplaceRecordSet for a new object: when the answer is lost after the request went out,
  // a set found on the server afterwards is kept (its ID the value, beside the error).
  Created<std::string> CreateRecordSet(std::string_view zone, ResourceRecordSet rrset) const;
  base::Status DeleteRecordSet(std::string_view zone, std::string_view name,
                               std::string_view type) const;
  base::Status DeleteRecordSetByID(std::string_view zone, std::string_view id) const;

 private:
  friend base::Result<std::unique_ptr<Client>> NewClient(std::string_view server_url,
                                                         std::string_view api_key,
                                                         http::TlsSettings tls);
  Client() = default;

  // GET of the server URL + "/api/v1/servers": 200 gives 1; 401 and 403 are the key refused, an
  // error; any other status gives 0.
  base::Result<int64_t> DetectAPIVersion() const;
  // The first requests of a new client: the generation probe, then the server version. Only
  // NewClient calls it, before the client is shared; nothing is written afterwards.
  base::Status SetServerVersion();

  std::string server_url_;
  std::string server_version_;
  std::string api_key_;
  int64_t api_version_ = -1;  // unknown only while NewClient constructs
  std::unique_ptr<http::Transport> http_;
  RetrySchedule retry_;
};

// The endpoint of one zone, "/servers/localhost/zones/" and the zone name or ID as one
// percent-escaped path segment: no name reaches another endpoint.
std::string ZoneEndpoint(std::string_view zone);

// The endpoint of one record set in `zone`: the zone's endpoint with rrset_name and
// rrset_type; for a name the server cannot parse, with rrsets=false instead.
std::string RecordSetEndpoint(std::string_view zone, RecordSetKey set);

inline constexpr std::string_view kNotConfigured = "the PowerDNS provider is not configured";

// Resource callbacks written against the configured client: the adapter hands them the client
// a successful configure left as meta, and answers kNotConfigured before that.
//
//   resource.create = WithClient(ResourcePDNSZoneCreate);
template <typename R>
std::function<R(schema::ResourceData&, const schema::Meta&)> WithClient(
    R (*callback)(schema::ResourceData&, const Client&)) {
  return [callback](schema::ResourceData& data, const schema::Meta& meta) -> R {
    const Client* client = meta.Get<Client>();
    if (client == nullptr) return base::Fail(std::string(kNotConfigured));
    return callback(data, *client);
  };
}

// Splits a record-set ID "name:::type" into its two parts; "Unknown record ID format" otherwise.
base::Result<std::pair<std::string, std::string>> ParseID(std::string_view id);

// REQUIRES: nothing. Sends the generation probe and the version request.
base::Result<std::unique_ptr<Client>> NewClient(std::string_view server_url,
                                                std::string_view api_key, http::TlsSettings tls);

base::Result<std::string> SanitizeURL(std::string_view url);

// The API error rule: `prefix` and `identity` ("Error getting zone: ", name) and, when the body
// decodes as {"error": text}, ", reason: " and the text in %q form: `api_key` replaced by
// "[redacted]", at most 4 KiB of it, then a note of how much more there was.
base::Error APIError(std::string_view prefix, std::string_view identity,
                     const http::Response& response, std::string_view api_key);

}  // namespace powerdns
