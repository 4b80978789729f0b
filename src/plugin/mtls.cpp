#include "plugin/mtls.h"

#include <grpcpp/security/server_credentials.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <ctime>

#include "base/pem.h"

namespace plugin {
namespace {

constexpr char kOrganisation[] = "Varnel PowerDNS provider";
constexpr long kValidForSeconds = 262980L * 3600;

struct Free {
  void operator()(BIO* p) const { BIO_free(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(BIGNUM* p) const { BN_free(p); }
  void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
};
template <typename T>
using Owned = std::unique_ptr<T, Free>;

// The first queued OpenSSL error after `what`; the queue is cleared.
base::Error OpenSslError(std::string_view what) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return base::Error(std::string(what));
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return base::Error::Format("%s: %s", what, text);
}

std::string Drain(BIO* bio) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  return std::string(data, size > 0 ? static_cast<size_t>(size) : 0);
}

base::Status AddExtension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  Owned<X509_EXTENSION> ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
  if (!ext || X509_add_ext(cert, ext.get(), -1) != 1) {
    return base::Fail(OpenSslError(absl::StrFormat("adding extension %s", OBJ_nid2sn(nid))));
  }
  return base::Ok();
}

base::Status SetRandomSerial(X509* cert) {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return base::Fail(OpenSslError("random serial"));
  Owned<BIGNUM> serial(BN_bin2bn(bytes, sizeof bytes, nullptr));
  if (!serial || !BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert))) {
    return base::Fail(OpenSslError("random serial"));
  }
  return base::Ok();
}

}  // namespace

std::vector<std::string> ParseCertificates(std::string_view pem) {
  std::vector<std::string> certs;
  for (const std::string& der : base::ParsePemCertificates(pem)) {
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
  Owned<EVP_PKEY> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-521"));
  if (!key) return base::Fail(OpenSslError("generating P-521 key"));
  Owned<X509> cert(X509_new());
  if (!cert) return base::Fail(OpenSslError("allocating certificate"));
  if (X509_set_version(cert.get(), X509_VERSION_3) != 1) {
    return base::Fail(OpenSslError("setting version"));
  }
  if (auto status = SetRandomSerial(cert.get()); !status) return base::Fail(status.error());

  std::time_t now = std::time(nullptr);
  if (!X509_time_adj_ex(X509_getm_notBefore(cert.get()), 0, -30, &now) ||
      !X509_time_adj_ex(X509_getm_notAfter(cert.get()), 0, kValidForSeconds, &now)) {
    return base::Fail(OpenSslError("setting validity"));
  }

  X509_NAME* subject = X509_get_subject_name(cert.get());
  const auto* org = reinterpret_cast<const unsigned char*>(kOrganisation);
  const auto* cn = reinterpret_cast<const unsigned char*>("localhost");
  if (X509_NAME_add_entry_by_txt(subject, "O", MBSTRING_ASC, org, -1, -1, 0) != 1 ||
      X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC, cn, -1, -1, 0) != 1 ||
      X509_set_issuer_name(cert.get(), subject) != 1) {
    return base::Fail(OpenSslError("setting subject"));
  }
  if (X509_set_pubkey(cert.get(), key.get()) != 1) {
    return base::Fail(OpenSslError("setting public key"));
  }

  const std::pair<int, const char*> extensions[] = {
      {NID_basic_constraints, "critical,CA:TRUE"},
      {NID_key_usage, "critical,digitalSignature,keyEncipherment,keyAgreement,keyCertSign"},
      {NID_ext_key_usage, "clientAuth,serverAuth"},
      {NID_subject_alt_name, "DNS:localhost"},
      {NID_subject_key_identifier, "hash"},
  };
  for (const auto& [nid, value] : extensions) {
    if (auto status = AddExtension(cert.get(), nid, value); !status) {
      return base::Fail(status.error());
    }
  }
  if (X509_sign(cert.get(), key.get(), EVP_sha512()) <= 0) {
    return base::Fail(OpenSslError("signing certificate"));
  }

  ServerCertificate result;
  Owned<BIO> cert_bio(BIO_new(BIO_s_mem()));
  Owned<BIO> key_bio(BIO_new(BIO_s_mem()));
  if (!cert_bio || !key_bio || PEM_write_bio_X509(cert_bio.get(), cert.get()) != 1 ||
      PEM_write_bio_PrivateKey(key_bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) !=
          1) {
    return base::Fail(OpenSslError("encoding certificate"));
  }
  result.cert_pem = Drain(cert_bio.get());
  result.key_pem = Drain(key_bio.get());
  // The memory BIO's copy of the key is wiped before it is freed.
  char* key_data = nullptr;
  const long key_size = BIO_get_mem_data(key_bio.get(), &key_data);
  if (key_size > 0) OPENSSL_cleanse(key_data, static_cast<size_t>(key_size));

  unsigned char* der = nullptr;
  const int der_size = i2d_X509(cert.get(), &der);
  if (der_size <= 0) return base::Fail(OpenSslError("encoding certificate"));
  result.der.assign(reinterpret_cast<const char*>(der), static_cast<size_t>(der_size));
  OPENSSL_free(der);
  return result;
}

base::Status CheckKeyPair(const ServerCertificate& cert) {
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
  options.pem_key_cert_pairs.push_back({cert->key_pem, cert->cert_pem});
  MutualTls tls{grpc::SslServerCredentials(options), Base64Unpadded(cert->der)};
  OPENSSL_cleanse(cert->key_pem.data(), cert->key_pem.size());
  OPENSSL_cleanse(options.pem_key_cert_pairs[0].private_key.data(),
                  options.pem_key_cert_pairs[0].private_key.size());
  return tls;
}

}  // namespace plugin
