/*
 * Scans PEM text block by block and keeps the DER bytes of blocks that OpenSSL can parse as a
 * certificate. OpenSSL's error queue ends up empty, whatever the scan ran into.
 */
#include "base/pem.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

namespace base {

std::vector<std::string> ParsePemCertificates(std::string_view pem) {
  std::vector<std::string> certificates;
  // The BIO reads the caller's bytes in place, without copying them.
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  for (;;) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long length = 0;
    if (PEM_read_bio(bio, &name, &header, &data, &length) != 1) {
      // A broken block is skipped; the end of the text ends the scan.
      unsigned long error = ERR_peek_last_error();
      ERR_clear_error();
      if (ERR_GET_REASON(error) == PEM_R_NO_START_LINE || BIO_eof(bio)) break;
      continue;
    }
    if (std::string_view(name) == "CERTIFICATE" && *header == '\0') {
      // d2i_X509 advances the pointer it is given, so a copy is passed and data stays valid for
      // the length check and the free.
      const unsigned char* p = data;
      X509* cert = d2i_X509(nullptr, &p, length);
      // Trailing bytes after the certificate make it unparsable.
      if (cert != nullptr && p == data + length) {
        certificates.emplace_back(reinterpret_cast<const char*>(data), length);
      }
      X509_free(cert);
    }
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
  }
  BIO_free(bio);
  ERR_clear_error();
  return certificates;
}

}  // namespace base
