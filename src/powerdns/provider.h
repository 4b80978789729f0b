// The provider definition: the configuration attributes with their PDNS_ environment defaults,
// the resource-type table, and ProviderConfigure.
#pragma once

#include <string>

#include "base/error.h"
#include "schema/declarations.h"
#include "schema/resource_data.h"

namespace powerdns {

// The provider's configuration attributes.
inline constexpr schema::Key<std::string> kProviderAPIKey{"api_key"};
inline constexpr schema::Key<std::string> kProviderServerURL{"server_url"};
inline constexpr schema::Key<bool> kProviderInsecureHTTPS{"insecure_https"};
inline constexpr schema::Key<std::string> kProviderCACertificate{"ca_certificate"};
inline constexpr schema::Key<std::string> kProviderServerID{"server_id"};
inline constexpr schema::Key<schema::StringSet> kProviderFlushServers{"flush_servers"};
inline constexpr schema::Key<std::string> kProviderFlushAPIKey{"flush_api_key"};

schema::Provider Provider();

// Reads the configuration attributes into a Config and returns the client it builds, as meta.
base::Result<schema::Meta> ProviderConfigure(schema::ResourceData& data);

}  // namespace powerdns
