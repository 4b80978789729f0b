/*
 * Makes the host's TLS client certificate and turns the base64 DER certificate a plugin sends into
 * PEM. Decoding, parsing and writing out follow one another in ServerCertificatePem, with OpenSSL
 * objects held by owning pointers so that early returns free them.
 */
#include "rpc/client_cert.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>

#include "base/self_signed.h"

namespace plugin_host {
namespace {

template <auto Free>
struct Deleter {
  template <typename T>
  void operator()(T* p) const {
    Free(p);
  }
};
using CertPtr = std::unique_ptr<X509, Deleter<X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO_free>>;

// Reports the earliest queued OpenSSL error and drops the rest, so that a later failure does not
// pick up a stale one.
base::Error OpensslError(std::string_view what) {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  char text[256] = "unknown error";
  if (code != 0) ERR_error_string_n(code, text, sizeof text);
  return base::Error::Format("%s: %s", what, text);
}

// The data pointer belongs to the BIO, so the text is copied out before the BIO is freed.
std::string BioText(BIO* bio) {
  char* data = nullptr;
  long size = BIO_get_mem_data(bio, &data);
  return std::string(data, size > 0 ? static_cast<size_t>(size) : 0);
}

}  // namespace

base::Result<ClientCertificate> GenerateClientCertificate() {
  auto cert = base::GenerateSelfSignedCertificate("plugin-host");
  if (!cert) return base::Fail(cert.error());
  return ClientCertificate{std::move(cert->cert_pem), std::move(cert->key_pem)};
}

base::Result<std::string> DecodeBase64(std::string_view text) {
  std::string padded(text);
  // Fills up to a multiple of four: "QUI" has 3 characters and gets one "=", "QUI=" gets none.
  size_t padding = (4 - padded.size() % 4) % 4;
  padded.append(padding, '=');
  // Counts the "=" the caller wrote too. Both "QUI" and "QUI=" end with padding 1, so 3 decoded
  // bytes are cut to the 2 of "AB".
  for (size_t end = text.size(); end > 0 && text[end - 1] == '='; --end) ++padding;
  std::string out(padded.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(padded.data()),
                          static_cast<int>(padded.size()));
  // EVP_DecodeBlock counts each "=" as a zero byte.
  if (n < 0 || static_cast<size_t>(n) < padding) return base::Fail("not base64");
  out.resize(static_cast<size_t>(n) - padding);
  return out;
}

base::Result<std::string> ServerCertificatePem(std::string_view base64_der) {
  auto der = DecodeBase64(base64_der);
  if (base64_der.empty() || !der) {
    return base::Fail("the plugin's server certificate is not base64");
  }
  // d2i_X509 moves the pointer it is given, so it gets this copy rather than the string's own.
  const auto* p = reinterpret_cast<const unsigned char*>(der->data());
  CertPtr cert(d2i_X509(nullptr, &p, static_cast<long>(der->size())));
  if (!cert) return base::Fail(OpensslError("the plugin's server certificate does not parse"));
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509(bio.get(), cert.get()) != 1) {
    return base::Fail(OpensslError("writing the server certificate"));
  }
  return BioText(bio.get());
}

}  // namespace plugin_host
