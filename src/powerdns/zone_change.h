// What follows every change the plugin makes to a zone: the servers on the same database
// flush their caches of it (a failure of that is a warning to the user, not a failed change).
//
//   if (auto ok = pdns_api::UpdateZone(client, id, zone); !ok) return ok;
//   AfterZoneChange(d, client, zone_name);
#pragma once

#include <string>
#include <string_view>

#include "pdns_api/cache.h"
#include "pdns_api/client.h"
#include "schema/resource_data.h"

namespace powerdns {

inline void AfterZoneChange(schema::ResourceData& d, const pdns_api::Client& client,
                            std::string_view zone) {
  for (std::string& warning : pdns_api::FlushZoneElsewhere(client, zone)) {
    d.AddWarning(std::move(warning));
  }
}

}  // namespace powerdns
