// The DNSSEC keys of a zone (the cryptokeys endpoints), the zone's rectify and its PRESIGNED
// flag. A key's private part is never read: the reader walks past "privatekey" without keeping
// it, so no answer puts it in a value, a log line or an error.
//
//   auto keys = pdns_api::ListCryptokeys(client, "example.com.");
//   for (const Cryptokey& key : *keys) if (key.Flags == kKeySigningFlags) ...
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "pdns_api/client.h"

namespace pdns_api {

// DNSKEY flags: a zone key (256), with the secure entry point bit for a key-signing key (257).
inline constexpr int64_t kZoneKeyFlags = 256;
inline constexpr int64_t kKeySigningFlags = 257;

// One key as the server reports it. The server answers "keytype" "csk" for every key (4.7.3):
// only the flags tell a key-signing key from a zone-signing one.
struct Cryptokey {
  int64_t ID = 0;                // "id"
  std::string KeyType;           // "keytype"
  bool Active = false;           // "active"
  bool Published = false;        // "published"
  std::string DNSKey;            // "dnskey"
  std::vector<std::string> DS;   // "ds", one per digest type
  std::vector<std::string> CDS;  // "cds", the DS the zone publishes as CDS; often none
  int64_t Flags = 0;             // "flags"
  std::string Algorithm;         // "algorithm", the mnemonic (ECDSAP256SHA256)
  int64_t Bits = 0;              // "bits"
};

// What a create sends: keytype ksk, zsk or csk; bits only when not 0.
struct NewCryptokey {
  std::string KeyType;
  bool Active = false;
  bool Published = true;
  std::string Algorithm;
  int64_t Bits = 0;
};

std::string Encode(const NewCryptokey& key);
base::Result<Cryptokey> DecodeCryptokey(std::string_view body);
base::Result<std::vector<Cryptokey>> DecodeCryptokeyList(std::string_view body);

// "/servers/localhost/zones/ZONE/cryptokeys", with "/ID" when `id` is given.
std::string CryptokeyEndpoint(const Client& client, std::string_view zone,
                              std::optional<int64_t> id = std::nullopt);

// Every key of `zone`, from the list, which holds no private keys.
base::Result<std::vector<Cryptokey>> ListCryptokeys(const Client& client, std::string_view zone);
// The key `id` of `zone`; nullopt when the server has no such key (or no such zone).
base::Result<std::optional<Cryptokey>> GetCryptokey(const Client& client, std::string_view zone,
                                                    int64_t id);
// Sent once: a repeat would make a second key. When the answer is lost or unusable, the keys
// are listed again and a single new key like the one asked for is the value, beside the error.
Created<Cryptokey> CreateCryptokey(const Client& client, std::string_view zone,
                                   const NewCryptokey& key);
base::Status SetCryptokeyState(const Client& client, std::string_view zone, int64_t id, bool active,
                               bool published);
// A key already gone after an earlier try that may have reached the server counts as deleted.
base::Status DeleteCryptokey(const Client& client, std::string_view zone, int64_t id);

// PUT .../rectify: the server recomputes the zone's ordering and authority data (NSEC/NSEC3).
base::Status RectifyZone(const Client& client, std::string_view zone);
// Whether the zone holds signatures made elsewhere (its PRESIGNED metadata is "1").
base::Result<bool> IsPresigned(const Client& client, std::string_view zone);

}  // namespace pdns_api
