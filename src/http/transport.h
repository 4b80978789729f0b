// One HTTP/1.1 request on libcurl with the client's fixed transport settings: a new connection
// per request ("Connection: close", nothing kept idle), connect time-out 30 s, TCP keep-alive
// probes every 30 s, dual-stack dialling with fast fallback, TLS handshake time-out 10 s, a
// response body of at most Limits::max_body_bytes (and the bodies of all requests at once of at
// most Limits::response_memory_bytes), a transfer that receives nothing for
// Limits::idle_timeout given up, proxy chosen per request from HTTP_PROXY / HTTPS_PROXY /
// NO_PROXY (and the lower-case forms), redirects never followed. Safe to use from many threads
// at once; CancelTransfersInFlight ends every request under way.
//
//   http::Transport transport(tls);
//   auto response = transport.Send({.method = "GET", .url = url, .headers = {{"Accept",
//   "application/json"}}});
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "http/body_budget.h"
#include "http/breaker.h"

namespace http {

struct TlsSettings {
  // When set, the only trusted roots, as DER (base::ParsePemCertificates reads them from PEM;
  // possibly none, which trusts nothing). When unset, the system's roots:
  // libcurl's bundle and directory, or those SSL_CERT_FILE and SSL_CERT_DIR name.
  std::optional<std::vector<std::string>> root_certificates_der;
  bool insecure_skip_verify = false;
};

// Bounds of every transfer. The body bound lies far above the largest zone document (some
// 100 MiB for a million records); the idle bound above any pause of a loaded server. The rate
// bound ends a transfer that moves fewer than `min_transfer_bytes` (headers and bodies, both
// ways) in any `min_transfer_window` from its start: a trickle that keeps the idle bound from
// firing, a byte now and then, cannot hold a call for long. The memory bound holds the bodies
// of every request of the process together, from their first byte until their responses are
// gone: two bodies of the largest size.
struct Limits {
  size_t max_body_bytes = size_t{512} << 20;
  size_t response_memory_bytes = size_t{1} << 30;
  std::chrono::milliseconds idle_timeout = std::chrono::seconds(120);
  size_t min_transfer_bytes = 1024;
  std::chrono::milliseconds min_transfer_window = std::chrono::seconds(120);
};

// The default limits, each replaced by a positive whole number in PDNS_MAX_RESPONSE_BYTES,
// PDNS_RESPONSE_MEMORY_BYTES, PDNS_IDLE_TIMEOUT_SECONDS, PDNS_MIN_TRANSFER_BYTES or
// PDNS_MIN_TRANSFER_SECONDS when that is set (other values are ignored with a warning).
Limits LimitsFromEnvironment();

// Ends every request under way in this process with an error saying the provider is stopping,
// and every wait of SleepUnlessCancelled; requests begun afterwards run as usual, unless they
// serve a call that began before (see CancelScope).
void CancelTransfersInFlight();

// While it lives, ties the requests and waits of this thread to the calls under way at its
// construction: a CancelTransfersInFlight after that ends them, those begun afterwards too,
// so a call answers at once however many requests it still meant to send. Nested scopes keep
// the outermost.
class CancelScope {
 public:
  CancelScope();
  ~CancelScope();
  CancelScope(const CancelScope&) = delete;
  CancelScope& operator=(const CancelScope&) = delete;

 private:
  bool outermost_;
};

// Waits `delay`, or less when CancelTransfersInFlight ends the calls of this thread's
// CancelScope (or, outside any, a cancel comes during the wait).
void SleepUnlessCancelled(std::chrono::milliseconds delay);

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method;
  std::string url;
  Headers headers;                  // sent as given; an empty value is sent as an empty header
  std::optional<std::string> body;  // sent with its length when present
};

struct Response {
  long status = 0;
  Headers headers;   // in arrival order, names as the server wrote them
  std::string body;  // with 64 bytes of capacity past its end: the JSON reader's padding
  // The body's share of Limits::response_memory_bytes, held until the response is gone.
  BodyReservation reserved = {};

  // The first value of header `name` (case-insensitive), or nullopt.
  std::optional<std::string> Header(std::string_view name) const;
};

// Ends the message of every request the breaker fails at once; a host may look for it.
inline constexpr std::string_view kUnreachableNote = "nothing more is sent until it answers";

class Transport {
 public:
  // Initialises libcurl for the process on first use; construct before starting threads.
  explicit Transport(TlsSettings tls, Limits limits = LimitsFromEnvironment());
  ~Transport();
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  // Sends `request` and returns the final response whatever its status; an error only when no
  // response could be had (connection, TLS, protocol, a limit above, a cancel), as
  // `Method "url": ` and the reason. The error's kind says how far the request got, which
  // decides what a caller may repeat: kTransient when the connection was refused; kNoAnswer
  // when the request went out and the connection closed or reset before any response;
  // kUnknownOutcome when it went out and the exchange failed otherwise (a response cut off, a
  // time-out, a cancel, ...); kFailed when no byte left for another reason (DNS, TLS, connect
  // time-out). A header name or value holding CR, LF or NUL is refused before anything is sent,
  // kInvalidArgument (the value is not shown: it may be the key). While the breaker is open
  // (three connections in a row refused or timed out), a request fails at once, kUnreachable:
  // "the server at ORIGIN is not reachable: REASON; nothing more is sent until it answers".
  base::Result<Response> Send(const Request& request) const;

 private:
  struct TrustedRoots;  // the certificate store every verifying request shares

  TlsSettings tls_;
  Limits limits_;
  std::unique_ptr<TrustedRoots> roots_;  // null when verification is off
  mutable Breaker breaker_;              // of the one server this transport talks to
};

}  // namespace http
