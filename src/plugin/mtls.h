// Mutual TLS on the plugin's socket: the host's client certificates from PLUGIN_CLIENT_CERT,
// the server certificate generated at each launch, and gRPC server credentials that require a
// client certificate from that set and nothing else.
//
//   auto tls = plugin::SetUpMutualTls(getenv("PLUGIN_CLIENT_CERT"), log);
//   if (!tls) return 1;  // already logged
//   builder.AddListeningPort("unix:" + path, tls->credentials);
//   // tls->handshake_certificate is field 6 of the handshake line
#pragma once

#include <grpcpp/security/server_credentials.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "plugin/structured_log.h"

namespace plugin {

// Every CERTIFICATE block of `pem` (without PEM headers) that holds a valid X.509 certificate,
// each re-encoded as PEM. Other blocks and text around them are skipped.
std::vector<std::string> ParseCertificates(std::string_view pem);

// A self-signed P-521 ECDSA certificate for "localhost", new at each call: random 128-bit
// serial, valid from 30 s ago for 262980 hours, usable as CA, TLS server and TLS client.
struct ServerCertificate {
  std::string cert_pem;
  std::string key_pem;  // stays in this process
  std::string der;
};
base::Result<ServerCertificate> GenerateServerCertificate();

// Fails unless the private key of `cert` belongs to its certificate.
base::Status CheckKeyPair(const ServerCertificate& cert);

// Base64 with the standard alphabet of RFC 4648 and no trailing "=".
std::string Base64Unpadded(std::string_view bytes);

struct MutualTls {
  std::shared_ptr<grpc::ServerCredentials> credentials;
  std::string handshake_certificate;  // Base64Unpadded of the server certificate's DER
};

// Logs "configuring server automatic mTLS", trusts the certificates found in `client_pem`
// (none found: logs "client cert provided but failed to parse" and refuses every client), and
// makes the server certificate. Returns an error, already logged, when the process must end
// with a failure status.
base::Result<MutualTls> SetUpMutualTls(std::string_view client_pem, const StructuredLogger& log);

}  // namespace plugin
