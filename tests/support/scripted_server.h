// A scripted HTTP(S) server on 127.0.0.1 for tests that need exact statuses and bytes: it
// answers with canned responses and records every request exactly as received. It also serves
// as a proxy target: a proxied request is recorded with its absolute-form target ("GET
// http://host/path"), a tunnel request as "CONNECT host:port" (answered from the script too).
//
//   support::ScriptedServer server;                       // free port, stopped by the destructor
//   server.Enqueue({.status = 200, .body = "[]"});        // answers in order...
//   server.Enqueue({.status = 200, .headers = {{"Server", "PowerDNS/4.1.0"}}, .body = "x"});
//   server.SetHandler([](const support::RecordedRequest& r) {  // ...then the handler
//     return support::ScriptedResponse{.status = r.path() == "/api/v1/servers" ? 200 : 404};
//   });
//   auto client = powerdns::NewClient(server.url(), "key", {});
//   auto requests = server.requests();                    // in arrival order
//   EXPECT_EQ(requests[0].target, "/api/v1/servers");
//   EXPECT_EQ(requests[0].Header("X-API-Key"), "key");
//
// With neither a queued response nor a handler, a request is answered 599 with the body
// "no scripted response". A response carries the scripted headers, then Content-Length (unless
// scripted) and "Connection: close"; nothing else, so no Server header unless the script gives
// one. One request per connection; request bodies must come with Content-Length.
//
// A response can also fail on purpose, for tests of a server that breaks off or never ends:
//   server.Enqueue({.status = 200, .body = zone, .delivery = support::Delivery::kResetMidBody});
// A handler that answers from the request (RecordedRequest::head) makes a server that echoes
// it; huge headers, deep JSON or invalid UTF-8 are scripted as any other bytes.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace support {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// How a scripted response reaches the client.
enum class Delivery {
  kWhole,         // written out in full
  kResetMidBody,  // the head and the first half of the body, then a TCP reset
  kResetAtOnce,   // nothing: a TCP reset as soon as the request is read (an answer lost)
  kNever,         // nothing: the connection stays open, unanswered, until the client leaves
                  // or the server stops
  kChunked,       // the body in chunks of at most 16 KiB ("Transfer-Encoding: chunked")
  kEndless,       // chunked, the body (16 KiB of "x" when empty) over and over until the
                  // client leaves, the server stops or a minute has passed
  kTrickle,       // chunked, the body one byte per chunk with `pause` before each, then the
                  // end; cut short when the client leaves or the server stops
};

struct ScriptedResponse {
  int status = 200;
  HeaderList headers;  // written in this order, as given
  std::string body;
  Delivery delivery = Delivery::kWhole;
  std::chrono::milliseconds pause{0};  // kTrickle only
};

struct RecordedRequest {
  std::string method;
  std::string target;   // the request target exactly as received
  std::string version;  // "HTTP/1.1"
  HeaderList headers;   // in wire order; names as sent, values without surrounding blanks
  std::string body;
  std::string head;  // the raw bytes up to and including the blank line

  // The first value of header `name` (case-insensitive); nullopt when absent.
  std::optional<std::string> Header(std::string_view name) const;
  // How many times header `name` was sent.
  size_t HeaderCount(std::string_view name) const;
  // `target` up to any "?".
  std::string path() const;
};

// The certificate chain and key (PEM) of an HTTPS server.
struct TlsIdentity {
  std::string cert_pem;
  std::string key_pem;
};

class ScriptedServer {
 public:
  // Plain HTTP.
  ScriptedServer();
  // HTTPS with the given identity; a failed handshake is not recorded as a request.
  explicit ScriptedServer(const TlsIdentity& identity);
  // Stops the server and joins its threads.
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  int port() const;
  // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT".
  std::string url() const;

  // Queues a response; queued responses are used first, in order.
  void Enqueue(ScriptedResponse response);
  // Answers every request once the queue is empty. Runs on the connection's thread.
  void SetHandler(std::function<ScriptedResponse(const RecordedRequest&)> handler);

  // Every request received so far, in arrival order (a copy: safe while requests arrive).
  std::vector<RecordedRequest> requests() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace support
