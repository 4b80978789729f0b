/*
 * Makes throwaway P-256 keys and X.509 certificates in memory with OpenSSL and hands them out as
 * PEM text. The CA, the server certificates it issues and the self-signed ones all come from one
 * builder, which differs only in signer and extensions. A TestCa keeps its certificate and key as
 * PEM strings and parses them again for each certificate it issues, so no OpenSSL object outlives
 * a call. Checked OpenSSL failures surface as std::runtime_error naming the call.
 */
#include "support/test_certs.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <memory>
#include <stdexcept>

namespace support {
namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;

void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test_certs: ") + what);
}

KeyPtr NewKey() {
  KeyPtr key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  Check(key != nullptr, "EVP_EC_gen");
  return key;
}

// BIO_get_mem_data returns a pointer into the BIO's own buffer, so the text is copied before the
// BIO is freed.
std::string ToPem(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  Check(PEM_write_bio_X509(bio, cert) == 1, "PEM_write_bio_X509");
  char* data = nullptr;
  long size = BIO_get_mem_data(bio, &data);
  std::string pem(data, size);
  BIO_free(bio);
  return pem;
}

// The null cipher and passphrase arguments leave the key unencrypted, so it can be read back
// without a password.
std::string ToPem(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  Check(PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
        "PEM_write_bio_PrivateKey");
  char* data = nullptr;
  long size = BIO_get_mem_data(bio, &data);
  std::string pem(data, size);
  BIO_free(bio);
  return pem;
}

CertPtr ReadCert(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  CertPtr cert(PEM_read_bio_X509(bio, nullptr, nullptr, nullptr), X509_free);
  BIO_free(bio);
  Check(cert != nullptr, "PEM_read_bio_X509");
  return cert;
}

KeyPtr ReadKey(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  KeyPtr key(PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr), EVP_PKEY_free);
  BIO_free(bio);
  Check(key != nullptr, "PEM_read_bio_PrivateKey");
  return key;
}

// The context tells OpenSSL which certificates to consult for values such as "hash" (the subject's
// public key) and "keyid" (the issuer's identifier). X509_add_ext stores a copy, placed last by
// -1, so the extension is freed here.
void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  Check(ext != nullptr, "X509V3_EXT_conf_nid");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A certificate for `key` named `common_name`, signed by `issuer_key` (self-signed when the
// issuer is null).
CertPtr MakeCert(EVP_PKEY* key, const std::string& common_name, X509* issuer, EVP_PKEY* issuer_key,
                 bool is_ca) {
  // Shared by all CAs in the process and atomic, so certificates made on parallel threads still
  // get distinct serial numbers.
  static std::atomic<long> serial = 1;
  CertPtr cert(X509_new(), X509_free);
  // The field counts from zero: 2 means X.509 v3, which extensions require.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial++);
  // Valid from an hour ago, which tolerates clocks that differ a little, until a day from now.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1,
                             0);
  // A self-signed certificate is its own issuer, so its subject name must be set before it is
  // copied into the issuer field.
  X509* signer = issuer != nullptr ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  if (is_ca) {
    AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
    AddExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    // Clients check the host they connect to against these names rather than the CN;
    // ScriptedServer::url() uses the address 127.0.0.1.
    AddExtension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  }
  // Must come after the public key is set, as it is a hash of it, and before the authority
  // identifier, which copies the signer's; when self-signed, the signer is this very certificate.
  AddExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
  AddExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
  // Signing comes last because the signature covers all the fields above. X509_sign returns the
  // signature's size, hence the comparison with 0.
  Check(X509_sign(cert.get(), issuer_key != nullptr ? issuer_key : key, EVP_sha256()) > 0,
        "X509_sign");
  return cert;
}

}  // namespace

std::string CertificateDer(const std::string& cert_pem) {
  CertPtr cert = ReadCert(cert_pem);
  unsigned char* der = nullptr;
  // With `der` null, i2d_X509 allocates the buffer itself, and it has to be released with
  // OPENSSL_free.
  int size = i2d_X509(cert.get(), &der);
  Check(size > 0, "i2d_X509");
  std::string out(reinterpret_cast<const char*>(der), size);
  OPENSSL_free(der);
  return out;
}

// Wraps the bytes in base64 between BEGIN and END lines without looking at them, so they need not
// be a valid object of the kind `name` claims.
std::string PemBlock(const std::string& name, const std::string& bytes) {
  BIO* bio = BIO_new(BIO_s_mem());
  Check(bio != nullptr, "BIO_new");
  Check(PEM_write_bio(bio, name.c_str(), "", reinterpret_cast<const unsigned char*>(bytes.data()),
                      static_cast<long>(bytes.size())) > 0,
        "PEM_write_bio");
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<size_t>(size));
  BIO_free(bio);
  return out;
}

TestCa::TestCa(const std::string& common_name) {
  KeyPtr key = NewKey();
  CertPtr cert = MakeCert(key.get(), common_name, nullptr, nullptr, /*is_ca=*/true);
  cert_pem_ = ToPem(cert.get());
  key_pem_ = ToPem(key.get());
}

// Each call makes a new key, so two servers of one CA share nothing but the issuer.
TlsIdentity TestCa::IssueServer() const {
  CertPtr ca = ReadCert(cert_pem_);
  KeyPtr ca_key = ReadKey(key_pem_);
  KeyPtr key = NewKey();
  CertPtr cert = MakeCert(key.get(), "127.0.0.1", ca.get(), ca_key.get(), /*is_ca=*/false);
  return {.cert_pem = ToPem(cert.get()), .key_pem = ToPem(key.get())};
}

// Carries the same names and CA:FALSE as an issued certificate but is signed with its own key, so
// trusting a TestCa does not make it verify.
TlsIdentity TestCa::SelfSigned() {
  KeyPtr key = NewKey();
  CertPtr cert = MakeCert(key.get(), "127.0.0.1", nullptr, nullptr, /*is_ca=*/false);
  return {.cert_pem = ToPem(cert.get()), .key_pem = ToPem(key.get())};
}

}  // namespace support
