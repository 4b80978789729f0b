// The powerdns_zone resource: one managed object per zone on the server, addressed by the zone
// ID the server assigned. Its callbacks take the resource data and the configured Client.
#pragma once

#include <string>

#include "base/error.h"
#include "pdns_api/client.h"
#include "schema/declarations.h"
#include "schema/resource_data.h"

namespace powerdns {

// The attributes of powerdns_zone.
inline constexpr schema::Key<std::string> kZoneName{"name"};
inline constexpr schema::Key<std::string> kZoneKind{"kind"};
inline constexpr schema::Key<std::string> kZoneAccount{"account"};
inline constexpr schema::Key<schema::StringSet> kZoneNameservers{"nameservers"};
inline constexpr schema::Key<schema::StringSet> kZoneMasters{"masters"};
inline constexpr schema::Key<std::string> kZoneSoaEditAPI{"soa_edit_api"};
inline constexpr schema::Key<std::string> kZoneCatalog{"catalog"};
inline constexpr schema::Key<schema::StringSet> kZoneMasterTSIGKeyIDs{"master_tsig_key_ids"};
inline constexpr schema::Key<schema::StringSet> kZoneSlaveTSIGKeyIDs{"slave_tsig_key_ids"};
inline constexpr schema::Key<bool> kZoneAPIRectify{"api_rectify"};
inline constexpr schema::Key<bool> kZoneDNSSec{"dnssec"};
inline constexpr schema::Key<std::string> kZoneNsec3Param{"nsec3param"};
inline constexpr schema::Key<bool> kZoneNsec3Narrow{"nsec3narrow"};
inline constexpr schema::Key<bool> kZonePresigned{"presigned"};

schema::Resource ResourcePDNSZone();

base::Status ResourcePDNSZoneCreate(schema::ResourceData& d, const pdns_api::Client& client);
base::Status ResourcePDNSZoneRead(schema::ResourceData& d, const pdns_api::Client& client);
// Sends one PUT with the planned kind, account and soa_edit_api when any of them changed
// (kind beyond letter case); nothing otherwise.
base::Status ResourcePDNSZoneUpdate(schema::ResourceData& d, const pdns_api::Client& client);
base::Status ResourcePDNSZoneDelete(schema::ResourceData& d, const pdns_api::Client& client);
base::Result<bool> ResourcePDNSZoneExists(schema::ResourceData& d, const pdns_api::Client& client);

}  // namespace powerdns
