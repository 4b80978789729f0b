/*
 * Exercises the plugin's certificate helpers: generating a self-signed server certificate,
 * checking that a certificate and a key belong together, picking certificate blocks out of PEM
 * text, and unpadded base64. The certificate tests parse the generated DER again through OpenSSL,
 * so what they assert comes from the encoded bytes. The pairing and PEM tests start from fresh
 * certificates and then swap or damage their text. No state is shared between tests.
 */
#include "plugin/mtls.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <memory>
#include <string>

#include "rpc/client_cert.h"

namespace plugin {
namespace {

struct X509Free {
  void operator()(X509* p) const { X509_free(p); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

// Gives null when the bytes do not parse. d2i_X509 moves the pointer it is handed, hence the local
// copy of it.
X509Ptr FromDer(const std::string& der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  return X509Ptr(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
}

// The buffer starts zeroed, so a name without the entry gives an empty string; text longer than
// 255 characters is cut.
std::string NameEntry(X509_NAME* name, int nid) {
  char text[256] = {};
  X509_NAME_get_text_by_NID(name, nid, text, sizeof text);
  return text;
}

// Seconds from `now` to `t` (negative when before).
int64_t SecondsFrom(std::time_t now, const ASN1_TIME* t) {
  // ASN1_TIME_diff splits the distance into days and seconds of the same sign: a day and a half
  // before `now` gives -1 and -43200, which add up to -129600.
  int days = 0;
  int seconds = 0;
  ASN1_TIME* base = ASN1_TIME_set(nullptr, now);
  ASN1_TIME_diff(&days, &seconds, base, t);
  ASN1_TIME_free(base);
  return int64_t{days} * 86400 + seconds;
}

TEST(GenerateServerCertificateTest, HasEveryItemOfTheLaunchCertificate) {
  const std::time_t before = std::time(nullptr);
  auto cert = GenerateServerCertificate();
  ASSERT_TRUE(cert) << cert.error().message();
  X509Ptr x509 = FromDer(cert->der);
  ASSERT_TRUE(x509);

  // Borrowed from x509, so it is not freed here and must not outlive it.
  EVP_PKEY* key = X509_get0_pubkey(x509.get());
  ASSERT_EQ(EVP_PKEY_base_id(key), EVP_PKEY_EC);
  char curve[64] = {};
  size_t curve_len = 0;
  EVP_PKEY_get_group_name(key, curve, sizeof curve, &curve_len);
  EXPECT_STREQ(curve, "secp521r1");

  EXPECT_EQ(X509_get_version(x509.get()), X509_VERSION_3);
  // This BIGNUM is a new allocation. The checks on it use EXPECT and not ASSERT, so that BN_free
  // is reached even when one fails.
  BIGNUM* serial = ASN1_INTEGER_to_BN(X509_get0_serialNumber(x509.get()), nullptr);
  EXPECT_LE(BN_num_bits(serial), 128);
  EXPECT_FALSE(BN_is_negative(serial));
  BN_free(serial);

  X509_NAME* subject = X509_get_subject_name(x509.get());
  EXPECT_EQ(NameEntry(subject, NID_commonName), "localhost");
  EXPECT_FALSE(NameEntry(subject, NID_organizationName).empty());
  EXPECT_EQ(X509_NAME_cmp(subject, X509_get_issuer_name(x509.get())), 0);
  EXPECT_EQ(X509_verify(x509.get(), key), 1) << "not self-signed with its own key";

  // Validity starts about 30 seconds before generation. `before` was read first, so a clock that
  // ticks on while the key is made moves the difference from -30 towards -28.
  const int64_t not_before = SecondsFrom(before, X509_get0_notBefore(x509.get()));
  EXPECT_GE(not_before, -31);
  EXPECT_LE(not_before, -28);
  int days = 0;
  int seconds = 0;
  ASSERT_EQ(ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(x509.get()),
                           X509_get0_notAfter(x509.get())),
            1);
  // 262980 hours are 10957.5 days, or 30 years of 365.25 days. With the 30 seconds, the diff is
  // 10957 days and 43230 seconds.
  EXPECT_EQ(int64_t{days} * 86400 + seconds, 262980LL * 3600 + 30);

  EXPECT_TRUE(X509_check_ca(x509.get()));
  // Compared for equality, so a surplus usage bit fails as well as a lacking one. A certificate
  // without the extension yields UINT32_MAX and fails too.
  const uint32_t usage = X509_get_key_usage(x509.get());
  EXPECT_EQ(usage, static_cast<uint32_t>(KU_DIGITAL_SIGNATURE | KU_KEY_ENCIPHERMENT |
                                         KU_KEY_AGREEMENT | KU_KEY_CERT_SIGN));
  EXPECT_EQ(X509_get_extended_key_usage(x509.get()),
            static_cast<uint32_t>(XKU_SSL_CLIENT | XKU_SSL_SERVER));
  // X509_check_host returns 0 for no match and a negative number for an error, so only 1 counts.
  EXPECT_EQ(X509_check_host(x509.get(), "localhost", 0, 0, nullptr), 1);
  auto* names = static_cast<GENERAL_NAMES*>(
      X509_get_ext_d2i(x509.get(), NID_subject_alt_name, nullptr, nullptr));
  ASSERT_NE(names, nullptr);
  EXPECT_EQ(sk_GENERAL_NAME_num(names), 1);
  GENERAL_NAMES_free(names);

  EXPECT_TRUE(CheckKeyPair(*cert));
  EXPECT_EQ(ParseCertificates(cert->cert_pem).size(), 1u);
}

TEST(GenerateServerCertificateTest, FreshKeyAndSerialEachTime) {
  auto a = GenerateServerCertificate();
  auto b = GenerateServerCertificate();
  ASSERT_TRUE(a && b);
  X509Ptr xa = FromDer(a->der);
  X509Ptr xb = FromDer(b->der);
  EXPECT_NE(ASN1_INTEGER_cmp(X509_get0_serialNumber(xa.get()), X509_get0_serialNumber(xb.get())),
            0);
  // Compared with 1 because EVP_PKEY_eq has several results that are not "equal", negative ones
  // among them.
  EXPECT_NE(EVP_PKEY_eq(X509_get0_pubkey(xa.get()), X509_get0_pubkey(xb.get())), 1);
  EXPECT_NE(a->key_pem, b->key_pem);
}

TEST(CheckKeyPairTest, RefusesAKeyOfAnotherCertificate) {
  auto a = GenerateServerCertificate();
  auto b = GenerateServerCertificate();
  ASSERT_TRUE(a && b);
  ServerCertificate mixed = *a;
  // A well-formed key of the wrong certificate; the text below is no key at all. Both must be
  // refused.
  mixed.key_pem = b->key_pem;
  EXPECT_FALSE(CheckKeyPair(mixed));
  mixed.key_pem = "not a key";
  EXPECT_FALSE(CheckKeyPair(mixed));
}

TEST(ParseCertificatesTest, KeepsOnlyValidCertificateBlocks) {
  auto a = GenerateServerCertificate();
  auto b = GenerateServerCertificate();
  ASSERT_TRUE(a && b);
  // AAAA is valid base64 for three zero bytes, so this block passes the PEM layer and has to be
  // refused as a certificate.
  const std::string bogus = "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n";
  std::string with_headers = a->cert_pem;
  // PEM headers sit right after the BEGIN line and end with a blank line.
  with_headers.insert(with_headers.find('\n') + 1, "Proc-Type: 4,ENCRYPTED\n\n");
  struct Case {
    const char* name;
    std::string pem;
    std::vector<std::string> want;
  };
  const Case kCases[] = {
      {"empty", "", {}},
      {"not PEM", "hello", {}},
      {"one", a->cert_pem, {a->cert_pem}},
      {"two with text around",
       "junk\n" + a->cert_pem + "between\n" + b->cert_pem + "tail",
       {a->cert_pem, b->cert_pem}},
      {"a key is skipped", a->key_pem + b->cert_pem, {b->cert_pem}},
      {"a block that is no certificate is skipped", bogus + a->cert_pem, {a->cert_pem}},
      {"a block with headers is skipped", with_headers + b->cert_pem, {b->cert_pem}},
      {"a broken block does not hide the ones after it",
       "-----BEGIN CERTIFICATE-----\n!!!!\n-----END CERTIFICATE-----\n" + a->cert_pem,
       {a->cert_pem}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParseCertificates(c.pem), c.want);
  }
}

TEST(Base64UnpaddedTest, StandardAlphabetWithoutPadding) {
  struct Case {
    std::string in;
    std::string want;
  };
  // The inputs cover each remainder modulo 3: one byte left over gives two characters, two give
  // three. The last one splits into 62, 63, 62, 63 and so reaches both symbols of the alphabet.
  const Case kCases[] = {
      {"", ""},           {"f", "Zg"},          {"fo", "Zm8"},          {"foo", "Zm9v"},
      {"foob", "Zm9vYg"}, {"fooba", "Zm9vYmE"}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff\xbf", "+/+/"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(Base64Unpadded(c.in), c.want);
    EXPECT_EQ(plugin_host::DecodeBase64(c.want), c.in);
  }
  const std::string long_input(1000, '\x01');  // no line breaks in long output either
  EXPECT_EQ(Base64Unpadded(long_input).find('\n'), std::string::npos);
}

}  // namespace
}  // namespace plugin
