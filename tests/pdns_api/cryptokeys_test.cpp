/*
 * Checks cryptokey documents in both directions: key text goes through DecodeCryptokey and is
 * compared member by member, and NewCryptokey values go through Encode and are compared as exact
 * text. CryptokeyEndpoint is then asked for the paths of a zone's key list and of a single key.
 * The client made for that is needed as an argument; the test sends no request of its own through
 * it.
 */
#include "pdns_api/cryptokeys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "absl/strings/str_format.h"

namespace pdns_api {
namespace {

TEST(CryptokeyDocumentTest, ReadsTheServersKeyAndDropsItsPrivatePart) {
  constexpr std::string_view kSecret = "CMqzdsy0KXzhonDqwtZPS63pZbIXzLJFu1l4Hj2+0Ox=";
  const std::string body = absl::StrFormat(
      R"({"active": false, "algorithm": "ECDSAP256SHA256", "bits": 256, "dnskey": "256 3 13 AAAA",)"
      R"( "ds": ["6922 13 1 47ed", "6922 13 2 d6f9"], "flags": 256, "id": 3, "keytype": "csk",)"
      R"( "privatekey": "Private-key-format: v1.2\nAlgorithm: 13 (ECDSAP256SHA256)\nPrivateKey: %s\n",)"
      R"( "published": true, "type": "Cryptokey"})",
      kSecret);
  auto key = DecodeCryptokey(body);
  ASSERT_TRUE(key) << key.error().message();
  EXPECT_EQ(key->ID, 3);
  EXPECT_EQ(key->Flags, 256);
  EXPECT_EQ(key->KeyType, "csk");
  EXPECT_FALSE(key->Active);
  EXPECT_TRUE(key->Published);
  EXPECT_EQ(key->Algorithm, "ECDSAP256SHA256");
  EXPECT_EQ(key->Bits, 256);
  EXPECT_EQ(key->DNSKey, "256 3 13 AAAA");
  EXPECT_EQ(key->DS, (std::vector<std::string>{"6922 13 1 47ed", "6922 13 2 d6f9"}));
  EXPECT_TRUE(key->CDS.empty());
  // The body does carry the private part, so searching the decoded texts shows that it was not
  // copied into one of them.
  for (const std::string& text : {key->KeyType, key->Algorithm, key->DNSKey}) {
    EXPECT_EQ(text.find(kSecret), std::string::npos);
  }
  // An id sent as text is refused, and the message names the member that was wrong.
  auto wrong = DecodeCryptokey(R"({"id": "3"})");
  ASSERT_FALSE(wrong);
  EXPECT_NE(wrong.error().message().find("Cryptokey.id"), std::string::npos)
      << wrong.error().message();
}

TEST(CryptokeyDocumentTest, CreateSendsBitsOnlyWhenChosen) {
  // Bits of 0 drop the member, while false flags are still written.
  EXPECT_EQ(
      Encode(NewCryptokey{
          .KeyType = "ksk", .Active = true, .Published = false, .Algorithm = "ED25519", .Bits = 0}),
      R"({"keytype":"ksk","active":true,"published":false,"algorithm":"ED25519"})");
  EXPECT_EQ(
      Encode(NewCryptokey{.KeyType = "zsk",
                          .Active = false,
                          .Published = true,
                          .Algorithm = "RSASHA256",
                          .Bits = 2048}),
      R"({"keytype":"zsk","active":false,"published":true,"algorithm":"RSASHA256","bits":2048})");
  const auto client = Client::Create("http://127.0.0.1:1", "", 1,
                                     std::make_unique<http::Transport>(http::TlsSettings{}));
  // The slash becomes %2F, so the zone name stays one path segment.
  EXPECT_EQ(CryptokeyEndpoint(*client, "a/b.example."),
            "/servers/localhost/zones/a%2Fb.example./cryptokeys");
  EXPECT_EQ(CryptokeyEndpoint(*client, "example.", 12),
            "/servers/localhost/zones/example./cryptokeys/12");
}

}  // namespace
}  // namespace pdns_api
