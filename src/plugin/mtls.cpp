/*
 * Builds the gRPC server credentials for the plugin's socket. SetUpMutualTls drives the rest: it
 * turns the host's PEM into trust roots, generates a certificate with its key, checks that the two
 * belong together, and hands them to gRPC with options that demand a client certificate. The DER
 * form of that same certificate leaves in the result as Base64 text. A failure in generation or in
 * the pair check ends the setup with an error.
 */
#include "plugin/mtls.h"

#include <grpcpp/security/server_credentials.h>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "base/pem.h"
#include "base/self_signed.h"

namespace plugin {
namespace {

constexpr char kOrganisation[] = "Varnel PowerDNS provider";

// One deleter for three OpenSSL types, picked by overload on the pointer type. unique_ptr does not
// call it for null, so a failed read or allocation needs no extra care.
struct Free {
  void operator()(BIO* p) const { BIO_free(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
template <typename T>
using Owned = std::unique_ptr<T, Free>;

// The first queued OpenSSL error after `what`; the queue is cleared.
base::Error OpenSslError(std::string_view what) {
  const unsigned long code = ERR_get_error();
  // Entries left in the queue would be taken for the cause of a later, unrelated failure on this
  // thread.
  ERR_clear_error();
  if (code == 0) return base::Error(std::string(what));
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return base::Error::Format("%s: %s", what, text);
}

// Copies the bytes out, because the pointer from BIO_get_mem_data leads into the BIO's own buffer
// and dies with it.
std::string Drain(BIO* bio) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  return std::string(data, size > 0 ? static_cast<size_t>(size) : 0);
}

}  // namespace

std::vector<std::string> ParseCertificates(std::string_view pem) {
  std::vector<std::string> certs;
  for (const std::string& der : base::ParsePemCertificates(pem)) {
    // d2i_X509 moves the pointer it is given past the parsed bytes, so it gets this separate one.
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    Owned<X509> cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    Owned<BIO> out(BIO_new(BIO_s_mem()));
    if (cert && out && PEM_write_bio_X509(out.get(), cert.get()) == 1) {
      certs.push_back(Drain(out.get()));
    }
  }
  return certs;
}

base::Result<ServerCertificate> GenerateServerCertificate() {
  auto cert = base::GenerateSelfSignedCertificate(kOrganisation);
  if (!cert) return base::Fail(cert.error());
  return ServerCertificate{std::move(cert->cert_pem), std::move(cert->key_pem),
                           std::move(cert->der)};
}

base::Status CheckKeyPair(const ServerCertificate& cert) {
  // These BIOs read the strings of `cert` in place, without a copy.
  Owned<BIO> cert_bio(
      BIO_new_mem_buf(cert.cert_pem.data(), static_cast<int>(cert.cert_pem.size())));
  Owned<BIO> key_bio(BIO_new_mem_buf(cert.key_pem.data(), static_cast<int>(cert.key_pem.size())));
  if (!cert_bio || !key_bio) return base::Fail(OpenSslError("tls: reading key pair"));
  Owned<X509> x509(PEM_read_bio_X509(cert_bio.get(), nullptr, nullptr, nullptr));
  if (!x509)
    return base::Fail(OpenSslError("tls: failed to find any PEM data in certificate input"));
  Owned<EVP_PKEY> key(PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr));
  if (!key) return base::Fail(OpenSslError("tls: failed to find any PEM data in key input"));
  if (X509_check_private_key(x509.get(), key.get()) != 1) {
    ERR_clear_error();
    return base::Fail("tls: private key does not match public key");
  }
  return base::Ok();
}

std::string Base64Unpadded(std::string_view bytes) {
  // EVP_EncodeBlock writes 4 characters for each started group of 3 bytes, then a NUL, which the +
  // 1 makes room for. For 4 bytes the buffer is 4 * 2 + 1 = 9 and n is 8; cutting the NUL and two
  // "=" leaves 6 characters.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  while (!out.empty() && out.back() == '=') out.pop_back();
  return out;
}

base::Result<MutualTls> SetUpMutualTls(std::string_view client_pem, const StructuredLogger& log) {
  log.Log(Level::kInfo, "configuring server automatic mTLS");
  std::string roots;
  for (const std::string& cert : ParseCertificates(client_pem)) roots += cert;
  // An empty set is logged but does not end the setup, unlike the failures below.
  if (roots.empty()) {
    log.Log(Level::kError, "client cert provided but failed to parse",
            {{"cert", std::string(client_pem)}});
  }

  auto cert = GenerateServerCertificate();
  if (!cert) {
    log.Log(Level::kError, "failed to generate client certificate", {{"error", cert.error()}});
    return base::Fail(cert.error());
  }
  if (auto pair = CheckKeyPair(*cert); !pair) {
    log.Log(Level::kError, "failed to parse client certificate", {{"error", pair.error()}});
    return base::Fail(pair.error());
  }

  grpc::SslServerCredentialsOptions options(
      GRPC_SSL_REQUEST_AND_REQUIRE_CLIENT_CERTIFICATE_AND_VERIFY);
  options.pem_root_certs = std::move(roots);
  // The private key comes first and the certificate second. Both are plain strings, so a swap
  // would still compile.
  options.pem_key_cert_pairs.push_back({cert->key_pem, cert->cert_pem});
  MutualTls tls{grpc::SslServerCredentials(options), Base64Unpadded(cert->der)};
  // Overwrites the two copies of the key held here before their memory is released. This must stay
  // after SslServerCredentials, which reads the key from `options`.
  OPENSSL_cleanse(cert->key_pem.data(), cert->key_pem.size());
  OPENSSL_cleanse(options.pem_key_cert_pairs[0].private_key.data(),
                  options.pem_key_cert_pairs[0].private_key.size());
  return tls;
}

}  // namespace plugin
