/*
 * Prepares the PEM texts for TLS with the plugin, using OpenSSL. One function makes a new key and
 * a self-signed certificate and returns both; the other turns the server's certificate from base64
 * DER into PEM. Both write through memory BIOs and copy the text out before the BIO is freed.
 * OpenSSL objects sit in owning pointers, so an early return at a failed step releases what was
 * built so far.
 */
#include "client_cert.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace plugin_host {
namespace {

// Takes the free function as a template argument, so the deleter has no state and each pointer
// type below is tied to its own free function.
template <auto Free>
struct Deleter {
  template <typename T>
  void operator()(T* p) const {
    Free(p);
  }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO_free>>;
using BnPtr = std::unique_ptr<BIGNUM, Deleter<BN_free>>;
using ExtPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION_free>>;

// Reports the earliest error in the thread's OpenSSL queue and drops the rest, so that a later
// failure is not explained by a stale entry. With an empty queue the text stays "unknown error".
base::Error OpensslError(std::string_view what) {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  char text[256] = "unknown error";
  if (code != 0) ERR_error_string_n(code, text, sizeof text);
  return base::Error::Format("%s: %s", what, text);
}

// The data pointer leads into the BIO's own buffer and has no terminating null, so the text is
// copied by length while the BIO is alive.
std::string BioText(BIO* bio) {
  char* data = nullptr;
  long size = BIO_get_mem_data(bio, &data);
  return std::string(data, size > 0 ? static_cast<size_t>(size) : 0);
}

base::Status AddExtension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The certificate is passed as both issuer and subject because it signs itself.
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  ExtPtr ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
  // X509_add_ext stores a copy, so ext keeps its own object and frees it. The position -1 appends.
  if (!ext || X509_add_ext(cert, ext.get(), -1) != 1) {
    return base::Fail(OpensslError("adding a certificate extension"));
  }
  return base::Ok();
}

}  // namespace

base::Result<ClientCertificate> GenerateClientCertificate() {
  KeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-521"));
  if (!key) return base::Fail(OpensslError("generating the client key"));

  CertPtr cert(X509_new());
  BnPtr serial(BN_new());
  // Version numbers count from zero, so 2 means X.509 v3, which extensions require. The serial is
  // random, up to 128 bits. Validity starts 30 seconds in the past, which tolerates a peer whose
  // clock is slightly behind, and ends after 262980 hours, that is 10957.5 days or 30 years of
  // 365.25 days.
  if (!cert || !serial || X509_set_version(cert.get(), 2) != 1 ||
      BN_rand(serial.get(), 128, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1 ||
      BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())) == nullptr ||
      X509_gmtime_adj(X509_getm_notBefore(cert.get()), -30) == nullptr ||
      X509_gmtime_adj(X509_getm_notAfter(cert.get()), 262980L * 3600) == nullptr ||
      X509_set_pubkey(cert.get(), key.get()) != 1) {
    return base::Fail(OpensslError("building the client certificate"));
  }
  X509_NAME* name = X509_get_subject_name(cert.get());
  auto text = [](const char* s) { return reinterpret_cast<const unsigned char*>(s); };
  if (X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, text("plugin-host"), -1, -1, 0) != 1 ||
      X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, text("localhost"), -1, -1, 0) != 1 ||
      X509_set_issuer_name(cert.get(), name) != 1) {
    return base::Fail(OpensslError("naming the client certificate"));
  }
  for (auto [nid, value] : {
           std::pair{NID_basic_constraints, "critical,CA:TRUE"},
           std::pair{NID_key_usage,
                     "critical,digitalSignature,keyEncipherment,keyAgreement,keyCertSign"},
           std::pair{NID_ext_key_usage, "clientAuth,serverAuth"},
           std::pair{NID_subject_alt_name, "DNS:localhost"},
       }) {
    if (auto added = AddExtension(cert.get(), nid, value); !added) return base::Fail(added.error());
  }
  // Must follow every change to the certificate, since the signature covers all the fields set
  // above. X509_sign returns the signature's size, so failure is 0 and success is not 1.
  if (X509_sign(cert.get(), key.get(), EVP_sha512()) == 0) {
    return base::Fail(OpensslError("signing the client certificate"));
  }

  BioPtr cert_bio(BIO_new(BIO_s_mem()));
  BioPtr key_bio(BIO_new(BIO_s_mem()));
  if (!cert_bio || !key_bio || PEM_write_bio_X509(cert_bio.get(), cert.get()) != 1 ||
      PEM_write_bio_PrivateKey(key_bio.get(), key.get(), nullptr, nullptr, 0, nullptr,
                               nullptr) != 1) {
    return base::Fail(OpensslError("writing the client certificate"));
  }
  return ClientCertificate{BioText(cert_bio.get()), BioText(key_bio.get())};
}

base::Result<std::string> ServerCertificatePem(std::string_view base64_der) {
  std::string padded(base64_der);
  // EVP_DecodeBlock needs whole groups of four, so missing padding is added. With 6 characters, 6
  // % 4 is 2 and two '=' are added; with 8, the outer % 4 turns 4 into 0.
  size_t padding = (4 - padded.size() % 4) % 4;
  padded.append(padding, '=');
  std::string der(padded.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(der.data()),
                          reinterpret_cast<const unsigned char*>(padded.data()),
                          static_cast<int>(padded.size()));
  // Rejects empty input, and a count below the padding, which would wrap around in the unsigned
  // subtraction below.
  if (padded.empty() || n < 0 || static_cast<size_t>(n) < padding) {
    return base::Fail("the plugin's server certificate is not base64");
  }
  // EVP_DecodeBlock counts the padding as zero bytes. The 6 characters above become 8 and decode
  // to 6 bytes, of which 6 - 2 = 4 are data.
  der.resize(static_cast<size_t>(n) - padding);

  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  CertPtr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  if (!cert) return base::Fail(OpensslError("the plugin's server certificate does not parse"));
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509(bio.get(), cert.get()) != 1) {
    return base::Fail(OpensslError("writing the server certificate"));
  }
  return BioText(bio.get());
}

}  // namespace plugin_host
