/*
 * Creates a new key and a certificate signed with that same key, then returns the certificate as
 * PEM and DER and the key as PEM. The steps depend on their order: the subject is complete before
 * it is copied as issuer, the public key is set before the extensions that hash it, and signing
 * comes after all fields are filled. OpenSSL objects are held in Owned pointers, so an early
 * return frees them, and failures carry the text of a queued OpenSSL error when there is one.
 */
#include "base/self_signed.h"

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
#include <memory>

#include "absl/strings/str_format.h"

namespace base {
namespace {

// 946,728,000 seconds, about 30 years, which still fits where long has 32 bits.
constexpr long kValidForSeconds = 262980L * 3600;

// One deleter with an overload per OpenSSL type, so Owned<T> compiles only for the types listed
// here.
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
Error OpenSslError(std::string_view what) {
  // ERR_get_error takes the oldest entry, usually the closest to the cause, and the rest are
  // dropped so they cannot be blamed on a later call.
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return Error(std::string(what));
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return Error::Format("%s: %s", what, text);
}

// Copies the bytes without consuming them; the BIO still holds its own buffer afterwards, which is
// why the key's buffer can be wiped later.
std::string Drain(BIO* bio) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  return std::string(data, size > 0 ? static_cast<size_t>(size) : 0);
}

Status AddExtension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  // The certificate is passed as both issuer and subject because it signs itself. The "hash" value
  // for the subject key identifier is computed from the subject's public key, so that key must
  // already be set.
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  Owned<X509_EXTENSION> ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
  // X509_add_ext stores a copy, so ext is still freed here; -1 appends it after the existing
  // extensions.
  if (!ext || X509_add_ext(cert, ext.get(), -1) != 1) {
    return Fail(OpenSslError(absl::StrFormat("adding extension %s", OBJ_nid2sn(nid))));
  }
  return Ok();
}

Status SetRandomSerial(X509* cert) {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return Fail(OpenSslError("random serial"));
  // BN_bin2bn reads the bytes as an unsigned big-endian number, so the serial is not negative even
  // when the top bit is set.
  Owned<BIGNUM> serial(BN_bin2bn(bytes, sizeof bytes, nullptr));
  if (!serial || !BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert))) {
    return Fail(OpenSslError("random serial"));
  }
  return Ok();
}

}  // namespace

Result<SelfSignedCertificate> GenerateSelfSignedCertificate(std::string_view organisation) {
  Owned<EVP_PKEY> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-521"));
  if (!key) return Fail(OpenSslError("generating P-521 key"));
  Owned<X509> cert(X509_new());
  if (!cert) return Fail(OpenSslError("allocating certificate"));
  if (X509_set_version(cert.get(), X509_VERSION_3) != 1) {
    return Fail(OpenSslError("setting version"));
  }
  if (auto status = SetRandomSerial(cert.get()); !status) return Fail(status.error());

  std::time_t now = std::time(nullptr);
  // Both ends are counted from the same `now`. Starting 30 seconds early lets a peer whose clock
  // is slightly behind accept the certificate at once.
  if (!X509_time_adj_ex(X509_getm_notBefore(cert.get()), 0, -30, &now) ||
      !X509_time_adj_ex(X509_getm_notAfter(cert.get()), 0, kValidForSeconds, &now)) {
    return Fail(OpenSslError("setting validity"));
  }

  X509_NAME* subject = X509_get_subject_name(cert.get());
  // The length -1 below makes OpenSSL measure the string up to its terminator, which a string_view
  // need not have, hence the copy.
  const std::string org_text(organisation);
  const auto* org = reinterpret_cast<const unsigned char*>(org_text.c_str());
  const auto* cn = reinterpret_cast<const unsigned char*>("localhost");
  if (X509_NAME_add_entry_by_txt(subject, "O", MBSTRING_ASC, org, -1, -1, 0) != 1 ||
      X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC, cn, -1, -1, 0) != 1 ||
      X509_set_issuer_name(cert.get(), subject) != 1) {
    return Fail(OpenSslError("setting subject"));
  }
  if (X509_set_pubkey(cert.get(), key.get()) != 1) {
    return Fail(OpenSslError("setting public key"));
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
      return Fail(status.error());
    }
  }
  // The signature covers the fields set above, so a change to any of them has to go before this
  // call. X509_sign returns the signature's size, not 1, on success.
  if (X509_sign(cert.get(), key.get(), EVP_sha512()) <= 0) {
    return Fail(OpenSslError("signing certificate"));
  }

  SelfSignedCertificate result;
  // The key is written without a cipher, so key_pem is usable by whoever holds it.
  Owned<BIO> cert_bio(BIO_new(BIO_s_mem()));
  Owned<BIO> key_bio(BIO_new(BIO_s_mem()));
  if (!cert_bio || !key_bio || PEM_write_bio_X509(cert_bio.get(), cert.get()) != 1 ||
      PEM_write_bio_PrivateKey(key_bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) !=
          1) {
    return Fail(OpenSslError("encoding certificate"));
  }
  result.cert_pem = Drain(cert_bio.get());
  result.key_pem = Drain(key_bio.get());
  // The memory BIO's copy of the key is wiped before it is freed.
  char* key_data = nullptr;
  const long key_size = BIO_get_mem_data(key_bio.get(), &key_data);
  if (key_size > 0) OPENSSL_cleanse(key_data, static_cast<size_t>(key_size));

  unsigned char* der = nullptr;
  // With a null pointer passed in, i2d_X509 allocates the buffer itself, and it must be released
  // with OPENSSL_free.
  const int der_size = i2d_X509(cert.get(), &der);
  if (der_size <= 0) return Fail(OpenSslError("encoding certificate"));
  result.der.assign(reinterpret_cast<const char*>(der), static_cast<size_t>(der_size));
  OPENSSL_free(der);
  return result;
}

}  // namespace base
