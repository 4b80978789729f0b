/*
 * Checks that the PEM reader returns the DER bytes of each usable certificate in the order of the
 * text and passes over whatever else it meets. The cases put foreign or damaged blocks next to
 * generated certificates, so a result that still holds the good ones shows that reading went on
 * past the bad ones.
 */
#include "base/pem.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_certs.h"

namespace base {
namespace {

TEST(ParsePemCertificates, KeepsOnlyHeaderlessCertificateBlocksThatParse) {
  support::TestCa ca1("CA one");
  support::TestCa ca2("CA two");
  const std::string der1 = support::CertificateDer(ca1.cert_pem());
  const std::string der2 = support::CertificateDer(ca2.cert_pem());
  const std::string key = support::TestCa::SelfSigned().key_pem;
  // "hello" in base64: a well-formed block whose contents are no certificate.
  const std::string not_x509 = "-----BEGIN CERTIFICATE-----\naGVsbG8=\n-----END CERTIFICATE-----\n";
  std::string with_headers = ca2.cert_pem();
  // The headers and the blank line that ends them go right after the BEGIN line. The base64 below
  // stays intact, so the headers alone are the reason for the skip.
  with_headers.insert(with_headers.find('\n') + 1,
                      "Proc-Type: 4,ENCRYPTED\nDEK-Info: AES-128-CBC,00\n\n");
  // "!" is not in the base64 alphabet, so this block has proper BEGIN and END lines but cannot be
  // decoded.
  const std::string bad_base64 = "-----BEGIN CERTIFICATE-----\n!!!!\n-----END CERTIFICATE-----\n";
  // A certificate followed by trailing bytes inside the block.
  const std::string trailing = support::PemBlock("CERTIFICATE", der2 + "xx");

  struct Case {
    const char* name;
    std::string pem;
    std::vector<std::string> want;
  } cases[] = {
      {"one certificate", ca1.cert_pem(), {der1}},
      {"two in order", ca2.cert_pem() + ca1.cert_pem(), {der2, der1}},
      {"text around blocks", "my CA\n" + ca1.cert_pem() + "trailing words\n", {der1}},
      {"key block skipped", key + ca1.cert_pem(), {der1}},
      {"not X.509 skipped", not_x509 + ca1.cert_pem(), {der1}},
      {"headers skipped", with_headers + ca1.cert_pem(), {der1}},
      {"broken base64 skipped", ca1.cert_pem() + bad_base64 + ca2.cert_pem(), {der1, der2}},
      {"trailing bytes after the certificate skipped", trailing + ca1.cert_pem(), {der1}},
      {"CRLF line ends",
       [&] {
         std::string crlf;
         // Each \n turns into \r\n, and the expected DER is the same as with plain line ends.
         for (char c : ca1.cert_pem()) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
         return crlf;
       }(),
       {der1}},
      {"no PEM at all", "/etc/nowhere/ca.pem", {}},
      {"empty", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParsePemCertificates(c.pem), c.want);
  }
}

}  // namespace
}  // namespace base
