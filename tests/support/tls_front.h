// A TLS-terminating front on 127.0.0.1 for a plain HTTP server on loopback (PowerDNS 4.7's
// webserver speaks no TLS): each request is passed on as it came, and the answer's status,
// Content-Type and body are handed back.
//
//   support::TestCa ca("Private CA");
//   support::TlsFront front(ca.IssueServer(), pdns->url());
//   // the plugin, trusting ca.cert_pem(), talks to front.url(), "https://127.0.0.1:PORT"
#pragma once

#include <atomic>
#include <string>

#include "support/scripted_server.h"

namespace support {

// Passes `request` on to the plain HTTP server at `backend_url` as it came; the answer's status,
// Content-Type and body (502 when the backend does not answer). A front of another kind (one
// that refuses some requests first) is a ScriptedServer whose handler calls it.
ScriptedResponse Forward(const std::string& backend_url, const RecordedRequest& request);

class TlsFront {
 public:
  TlsFront(const TlsIdentity& identity, std::string backend_url);

  std::string url() const { return server_.url(); }
  // How many requests were passed on.
  int forwarded() const { return forwarded_; }

 private:
  std::string backend_url_;
  std::atomic<int> forwarded_{0};
  ScriptedServer server_;
};

}  // namespace support
