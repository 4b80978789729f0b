// Plans and states as JSON for programs (plan -json, show -json), in a shape versioned by
// "format_version" (now "1.0"; a new major number only when a member changes meaning or goes).
// The README's "JSON output" section describes every member.
#pragma once

#include <string>
#include <vector>

#include "engine/plan.h"
#include "engine/refresh.h"
#include "engine/state_file.h"
#include "rpc/host_schema.h"

namespace plugin_host {

// {"format_version": "1.0", "refresh_only": false, "changes": [...], "drift": [...],
//  "summary": {...}}: every planned object, no-op included, in plan order; values as the
// plugin planned them, sensitive attributes null and named in "sensitive".
std::string PlanJson(const HostSchema& schema, const std::vector<Change>& changes,
                     const std::vector<Drift>& drift, bool refresh_only);

// {"format_version": "1.0", "resources": [{"address", "type", "schema_version", "values",
//  "sensitive"}]}: sensitive attributes null and named, as in a plan.
std::string StateViewJson(const HostSchema& schema, const StateObjects& state);

}  // namespace plugin_host
