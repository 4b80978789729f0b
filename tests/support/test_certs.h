// Throwaway X.509 material for TLS tests, made in memory with OpenSSL: a CA and server
// certificates it signs for 127.0.0.1 and localhost.
//
//   support::TestCa ca("Test CA");
//   support::ScriptedServer server(ca.IssueServer());   // HTTPS, trusted by ca.cert_pem()
//   auto client = powerdns::NewClient(server.url(), "key",
//       {.root_certificates_der = http::ParsePemCertificates(ca.cert_pem())});
#pragma once

#include <string>

#include "support/scripted_server.h"

namespace support {

class TestCa {
 public:
  // A self-signed CA (P-256, SHA-256, valid from an hour ago for a day).
  explicit TestCa(const std::string& common_name);

  const std::string& cert_pem() const { return cert_pem_; }

  // A fresh key and a server certificate signed by this CA, for IP 127.0.0.1 and DNS localhost.
  TlsIdentity IssueServer() const;

  // A self-signed server certificate for the same names, signed by no CA.
  static TlsIdentity SelfSigned();

 private:
  std::string cert_pem_;
  std::string key_pem_;
};

// The DER bytes of the first certificate in `cert_pem`.
std::string CertificateDer(const std::string& cert_pem);

// A PEM block named `name` around `bytes`, as PEM writers lay it out.
std::string PemBlock(const std::string& name, const std::string& bytes);

}  // namespace support
