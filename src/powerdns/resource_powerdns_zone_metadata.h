// The powerdns_zone_metadata resource: the values of one metadata kind of one zone (ALSO-NOTIFY,
// ALLOW-AXFR-FROM, X-...), addressed as "ZONE:::KIND". Kinds that have an attribute of
// powerdns_zone, or that the API does not set, are refused at plan.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "pdns_api/client.h"
#include "schema/declarations.h"
#include "schema/resource_data.h"

namespace powerdns {

// The attributes of powerdns_zone_metadata.
inline constexpr schema::Key<std::string> kMetadataZone{"zone"};
inline constexpr schema::Key<std::string> kMetadataKind{"kind"};
inline constexpr schema::Key<schema::StringSet> kMetadataValues{"values"};

schema::Resource ResourcePDNSZoneMetadata();

// "example.com.:::ALSO-NOTIFY" split at its last ":::" (kinds hold no colon).
base::Result<std::pair<std::string, std::string>> ParseMetadataID(std::string_view id);

base::Status ResourcePDNSZoneMetadataCreate(schema::ResourceData& d,
                                            const pdns_api::Client& client);
base::Status ResourcePDNSZoneMetadataRead(schema::ResourceData& d, const pdns_api::Client& client);
base::Status ResourcePDNSZoneMetadataUpdate(schema::ResourceData& d,
                                            const pdns_api::Client& client);
base::Status ResourcePDNSZoneMetadataDelete(schema::ResourceData& d,
                                            const pdns_api::Client& client);
base::Result<bool> ResourcePDNSZoneMetadataExists(schema::ResourceData& d,
                                                  const pdns_api::Client& client);

}  // namespace powerdns
