// The server's TSIG keys (/servers/{server}/tsigkeys): the shared secrets that sign zone
// transfers and NOTIFY between a primary and its secondaries.
//
//   auto key = pdns_api::CreateTSIGKey(client, {.Name = "xfr", .Algorithm = "hmac-sha256"});
//   // key.result->Key holds the secret the server generated; key.result->ID is "xfr."
//
// The secret is never part of an error: every message these functions return has it replaced.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "pdns_api/client.h"

namespace pdns_api {

struct TSIGKey {
  std::string ID{};         // "id": the name with a final dot, as zones name it
  std::string Name{};       // "name": kept lower-case, without the final dot
  std::string Algorithm{};  // "algorithm": hmac-md5, hmac-sha1, ... hmac-sha512
  std::string Key{};        // "key": the secret in base64; empty asks the server to make one
};

// {"name", "algorithm"[, "key"]}: the key only when given.
std::string Encode(const TSIGKey& key);
base::Result<TSIGKey> DecodeTSIGKey(std::string_view body);

// The endpoint of the key `id` (a name or ID, as one path segment).
std::string TSIGKeyEndpoint(const Client& client, std::string_view id);

// The key with its secret; nullopt when the server has none of that name.
base::Result<std::optional<TSIGKey>> GetTSIGKey(const Client& client, std::string_view id);
// Sent once: a create that may have reached the server is looked up by name, and a key found
// is the value beside the error.
Created<TSIGKey> CreateTSIGKey(const Client& client, const TSIGKey& key);
// Removes every row of that name. A key already gone after an earlier try is no error.
base::Status DeleteTSIGKey(const Client& client, std::string_view id);

}  // namespace pdns_api
