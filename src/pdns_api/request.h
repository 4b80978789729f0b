// The request path every endpoint family of this layer shares: building a request, sending it
// once or with repeats, and the API error rule. Private to pdns_api: other layers call the
// endpoint families (zones.h, record_sets.h, server.h), never this.
#pragma once

#include <functional>
#include <initializer_list>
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
// left out. `quote` puts the server's part in %q form; otherwise it is repaired to valid UTF-8
// with its control characters escaped (base::EscapeControls). Every text of the server that a
// message shows goes through here, whatever the status it came with.
std::string ShownServerText(std::string_view text, std::string_view api_key, bool quote);

// What an answer of `status` tells a caller: 404 not found, 401 and 403 the key refused, 5xx an
// unknown outcome, any other 4xx an invalid argument.
base::ErrorKind KindOfStatus(long status);

// "400 Bad Request": the status and its reason phrase as RFC 9110 names it (the server's own
// phrase is not shown), or the status alone for one without a name here.
std::string StatusText(long status);

// The API error rule: `prefix` and `identity` ("Error getting zone: ", name), ": the server
// answered " and StatusText, then, when the body decodes as {"error": text} with a text,
// ", reason: " and the text as ShownServerText quotes it; the kind as KindOfStatus says.
base::Error APIError(std::string_view prefix, std::string_view identity,
                     const http::Response& response, std::string_view api_key);

// Whether a request may go again after a try that may have reached the server.
enum class Idempotency {
  // A repeat leaves the same result (a GET, a PUT of the zone, a PATCH of REPLACE or DELETE
  // changes, a zone DELETE): repeated after a 5xx answer, a refused connection, or one closed
  // before any answer.
  kIdempotent,
  // A repeat may make a second object or fail on the first: repeated only where nothing was
  // sent; after a try that may have applied, only a lookup tells (see Requests::Retry).
  kCreateThenLookUp,
};

// One try's verdict in Requests::Retry: nullopt when done, or why the request goes again.
using Verdict = std::optional<std::string>;

// The expected statuses of an answer: the answer's error when it has another ("Error getting
// zone: NAME: the server answered 500 Internal Server Error[, reason: ...][ (after N tries)]",
// see APIError), nothing otherwise.
base::Status Expect(const Answer& reply, std::initializer_list<long> statuses,
                    std::string_view prefix, std::string_view identity, std::string_view api_key);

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

  // Builds the request with NewRequest and sends it once.
  base::Result<http::Response> Do(std::string_view method, std::string_view endpoint,
                                  std::optional<std::string> body = std::nullopt) const;

  // Do, repeated as `idempotency` allows while tries are left, each repeat logged at WARN. The
  // response is the last try's, whatever its status; a transport error of the last try names
  // the number of tries and keeps the transport's kind, but for a last try that sent nothing
  // after one that may have reached the server: kUnknownOutcome. `about` names what the request
  // writes in the WARN lines (see Retry).
  base::Result<Answer> Send(std::string_view method, std::string_view endpoint,
                            std::optional<std::string> body = std::nullopt,
                            Idempotency idempotency = Idempotency::kIdempotent,
                            std::string_view about = {}) const;

  // The one retry loop: calls `try_once(n)` for try n = 1, 2, ... until it returns nullopt or
  // no try is left; before each repeat logs "[WARN] METHOD ENDPOINT: cause; try n of N in D ms"
  // ("[WARN] METHOD ENDPOINT (ABOUT): ..." with `about`, as the record sets a PATCH writes:
  // "www.example.com. A, mail.example.com. A", or the zone a POST creates: "example.com.") and
  // waits as the client's schedule says.
  // Returns the number of tries made.
  int Retry(std::string_view method, std::string_view endpoint,
            const std::function<Verdict(int)>& try_once, std::string_view about = {}) const;

  // Waits `delay` as the client's sleeper does; every wait between requests goes through here.
  void Sleep(std::chrono::milliseconds delay) const;

  // Sends `request` once as built, with the key's headers added: for the generation probe,
  // which no API prefix precedes.
  base::Result<http::Response> SendAsBuilt(http::Request request) const;

 private:
  const Client& client_;
};

}  // namespace pdns_api
