// Configuration objects whose record sets cannot stand together: a powerdns_record of type CNAME
// and another of some other type at the same name of one zone. The server refuses whichever of
// the two is written second ("Conflicts with pre-existing RRset"), so the apply would stop
// halfway; the plan refuses them before any change.
#pragma once

#include <string>
#include <vector>

#include "engine/config_file.h"

namespace plugin_host {

// One message for each CNAME object and each other object at its name, naming both in file
// order. Zone, name and type compare as for SharedRecordSets; objects whose zone, name or type
// is not set are left to the plugin's validation.
std::vector<std::string> CnameConflicts(const std::vector<ResourceConfig>& resources);

}  // namespace plugin_host
