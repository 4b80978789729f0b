// Validating a configuration without a server: what plan checks before it plans, and what the
// validate command runs alone.
#pragma once

#include <vector>

#include "base/error.h"
#include "engine/config_file.h"
#include "rpc/session.h"

namespace plugin_host {

// Refuses two objects of one record set and a CNAME beside other data, then has the plugin validate
// every resource (ValidateResourceTypeConfig), side by side. Fails (every problem printed) on any
// error.
base::Status ValidateResources(Session& session, const std::vector<ResourceConfig>& resources,
                               int parallelism);

}  // namespace plugin_host
