// The cache endpoint (/servers/{server}/cache/flush) and the servers that share this one's
// database: after a change to a zone, each of them drops what it holds of the zone, so that it
// answers the change at once instead of after its caches expire (a new zone is REFUSED there
// until then).
//
//   for (std::string& warning : pdns_api::FlushZoneElsewhere(client, "example.com.")) ...
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "pdns_api/client.h"

namespace pdns_api {

// PUT /servers/{server}/cache/flush?domain=ZONE on `server`.
base::Status FlushZoneCache(const Client& server, std::string_view zone);

// Flushes `zone` on each of the client's flush servers, one after the other; a failure is a
// warning ("the cache of example.com. on http://...: ..."), for the change itself is made.
std::vector<std::string> FlushZoneElsewhere(const Client& client, std::string_view zone);

}  // namespace pdns_api
