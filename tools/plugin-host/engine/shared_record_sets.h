// Configuration objects that would manage one record set: two powerdns_record objects with the
// same zone, owner name and type, or one and a powerdns_zone_records whose record_set declares
// that set, would overwrite each other on every apply.
#pragma once

#include <string>
#include <vector>

#include "engine/config_file.h"

namespace plugin_host {

// One message for each record set that more than one object names, naming them all in file
// order. Zone and name compare as DNS names do, ASCII letters without case and the final dot
// as written ("a.example." and "A.Example." are one set, "a.example" another); the type without
// case. Objects whose zone, name or type is not set are left to the plugin's validation.
std::vector<std::string> SharedRecordSets(const std::vector<ResourceConfig>& resources);

}  // namespace plugin_host
