// Plans limited by -target: the targets and what they depend on (the zone a record set or key
// lives in), and no more.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "base/error.h"
#include "engine/config_file.h"
#include "engine/plan.h"
#include "engine/state_file.h"

namespace plugin_host {

// The addresses a plan limited to `targets` covers: each target, and what each covered object
// depends on, as configured or as stored. Fails naming a target that is neither configured nor
// in the state.
base::Result<std::set<std::string, std::less<>>> TargetClosure(
    const std::vector<std::string>& targets, const std::vector<ResourceConfig>& resources,
    const StateObjects& state);

// One message for each object of `state` outside `covered` that a covered destroy or replace
// takes with it on the server (a zone's record sets): planned alone, the state would still
// hold them.
std::vector<std::string> UncoveredDependents(const std::vector<Change>& changes,
                                             const StateObjects& state,
                                             const std::set<std::string, std::less<>>& covered);

}  // namespace plugin_host
