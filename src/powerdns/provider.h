// The provider definition: the four configuration attributes with their PDNS_ environment
// defaults, the resource-type table, and ProviderConfigure.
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

schema::Provider Provider();

// Reads api_key, server_url, insecure_https, ca_certificate into a Config and returns the
// client it builds, as meta.
base::Result<schema::Meta> ProviderConfigure(schema::ResourceData& data);

}  // namespace powerdns
