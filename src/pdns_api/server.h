// The server endpoints: the API generation probe and the server's own document, the first
// requests of every client.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"
#include "pdns_api/client.h"

namespace pdns_api {

// GET of the server URL + "/api/v1/servers": 200 gives 1; 401 and 403 are the key refused, an
// error; any other status gives 0.
base::Result<int64_t> DetectAPIVersion(const Client& client);

// GET /servers/localhost: the "version" of its document or, from servers of old that answered
// without one, the version in "Server: PowerDNS/x".
base::Result<std::string> GetServerVersion(const Client& client);

}  // namespace pdns_api
