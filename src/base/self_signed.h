// A fresh self-signed certificate for the two ends of the plugin's socket: ECDSA P-521, CN and
// SAN "localhost", random 128-bit serial, valid from 30 s ago for 262980 hours, usable as CA,
// TLS server and TLS client.
//
//   auto cert = base::GenerateSelfSignedCertificate("plugin-host");
//   if (!cert) return base::Fail(cert.error());
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace base {

struct SelfSignedCertificate {
  std::string cert_pem;
  std::string key_pem;  // stays in this process
  std::string der;
};

// `organisation` is the subject's O.
Result<SelfSignedCertificate> GenerateSelfSignedCertificate(std::string_view organisation);

}  // namespace base
