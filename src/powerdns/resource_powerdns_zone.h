// The powerdns_zone resource: one managed object per zone on the server, addressed by the zone
// ID the server assigned. Its callbacks take the resource data and the configured Client.
#pragma once

#include "base/error.h"
#include "pdns_api/client.h"
#include "schema/declarations.h"
#include "schema/resource_data.h"

namespace powerdns {

schema::Resource ResourcePDNSZone();

base::Status ResourcePDNSZoneCreate(schema::ResourceData& d, const pdns_api::Client& client);
base::Status ResourcePDNSZoneRead(schema::ResourceData& d, const pdns_api::Client& client);
// Sends one PUT with the planned kind, account and soa_edit_api when any of them changed
// (kind beyond letter case); nothing otherwise.
base::Status ResourcePDNSZoneUpdate(schema::ResourceData& d, const pdns_api::Client& client);
base::Status ResourcePDNSZoneDelete(schema::ResourceData& d, const pdns_api::Client& client);
base::Result<bool> ResourcePDNSZoneExists(schema::ResourceData& d, const pdns_api::Client& client);

}  // namespace powerdns
