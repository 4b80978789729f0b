// The powerdns_cryptokey resource: one DNSSEC key of a zone, identified by the key's ID on the
// server. `active` and `published` change in place; another zone, role, algorithm or size
// replaces the key. The key's private part never leaves the server.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "pdns_api/client.h"
#include "pdns_api/cryptokeys.h"
#include "schema/declarations.h"
#include "schema/resource_data.h"

namespace powerdns {

// The attributes of powerdns_cryptokey.
inline constexpr schema::Key<std::string> kCryptokeyZone{"zone"};
inline constexpr schema::Key<std::string> kCryptokeyRole{"role"};
inline constexpr schema::Key<std::string> kCryptokeyAlgorithm{"algorithm"};
inline constexpr schema::Key<int64_t> kCryptokeyBits{"bits"};
inline constexpr schema::Key<bool> kCryptokeyActive{"active"};
inline constexpr schema::Key<bool> kCryptokeyPublished{"published"};
inline constexpr schema::Key<std::string> kCryptokeyDNSKey{"dnskey"};
inline constexpr schema::Key<schema::StringSet> kCryptokeyDS{"ds"};
inline constexpr schema::Key<schema::StringSet> kCryptokeyCDS{"cds"};

schema::Resource ResourcePDNSCryptokey();

base::Status ResourcePDNSCryptokeyCreate(schema::ResourceData& d, const pdns_api::Client& client);
// Clears the ID when the key (or its zone) is gone.
base::Status ResourcePDNSCryptokeyRead(schema::ResourceData& d, const pdns_api::Client& client);
// Refuses to deactivate or unpublish the last active, published key-signing key of the zone.
base::Status ResourcePDNSCryptokeyUpdate(schema::ResourceData& d, const pdns_api::Client& client);
base::Status ResourcePDNSCryptokeyDelete(schema::ResourceData& d, const pdns_api::Client& client);
base::Result<bool> ResourcePDNSCryptokeyExists(schema::ResourceData& d,
                                               const pdns_api::Client& client);
// The import ID is a JSON object {"zone": ..., "id": key ID}, both texts; without "id", the
// zone's only key.
base::Result<std::vector<schema::ResourceData>> ResourcePDNSCryptokeyImport(
    schema::ResourceData& d, const pdns_api::Client& client);

// Whether `version` ("4.7.3") is of a server that leaves the serial alone after a key change:
// every version before 5.0, and one that cannot be read.
bool KeyChangesLeaveSerial(std::string_view version);

// Makes the zone's SOA serial move by writing its SOA again: as it is when the zone's
// SOA-EDIT-API moves the serial on every change, else with the serial one higher.
base::Status MoveSerial(const pdns_api::Client& client, std::string_view zone);

}  // namespace powerdns
