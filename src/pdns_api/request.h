// The request path every endpoint family of this layer shares: building a request, sending it
// once or with repeats, and the API error rule. Private to pdns_api: other layers call the
// endpoint families (zones.h, record_sets.h, server.h), never this.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "http/transport.h"
#include "pdns_api/client.h"

namespace pdns_api {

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

// A text the server wrote as a message shows it: every occurrence of `api_key` replaced by
// "[redacted]" (a server may echo the request), at most 4 KiB of it, then a note of what was
// left out. `quote` puts the server's part in %q form; otherwise it is repaired to valid UTF-8.
std::string ShownServerText(std::string_view text, std::string_view api_key, bool quote);

// The API error rule: `prefix` and `identity` ("Error getting zone: ", name) and, when the body
// decodes as {"error": text}, ", reason: " and the text as ShownServerText quotes it.
base::Error APIError(std::string_view prefix, std::string_view identity,
                     const http::Response& response, std::string_view api_key);

// The requests of one client.
class Requests {
 public:
  explicit Requests(const Client& client) : client_(client) {}

  const std::string& api_key() const { return client_.api_key(); }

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

  // Sends `request` once as built, with the key's headers added: for the generation probe,
  // which no API prefix precedes.
  base::Result<http::Response> SendAsBuilt(http::Request request) const;

 private:
  const Client& client_;
};

}  // namespace pdns_api
