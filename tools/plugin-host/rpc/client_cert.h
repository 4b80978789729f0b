// The host's side of automatic mutual TLS: a fresh self-signed client certificate for each
// launch, and the plugin's server certificate from its handshake line turned into PEM.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace plugin_host {

struct ClientCertificate {
  std::string cert_pem;
  std::string key_pem;  // never leaves the process but for the TLS library
};

// base::GenerateSelfSignedCertificate with organisation "plugin-host": the same form the plugin
// makes for itself.
base::Result<ClientCertificate> GenerateClientCertificate();

// Standard base64, with or without its "=" padding, decoded.
base::Result<std::string> DecodeBase64(std::string_view text);

// `base64_der` is field 6 of the handshake line: standard base64 without "=" padding.
base::Result<std::string> ServerCertificatePem(std::string_view base64_der);

}  // namespace plugin_host
