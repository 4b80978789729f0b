// What a plan does to the DNSSEC keys of each zone, seen across objects: the refusals no single
// object's plan can make (a key for a zone configured unsigned; a zone left without an active,
// published key-signing key), and where a key rollover stands with what the parent must hold.
#pragma once

#include <string>
#include <vector>

#include "engine/plan.h"

namespace plugin_host {

// One message per refusal, naming the objects; empty when the plan may go ahead. Zones compare
// as links do (letter case and final dot ignored); a key whose zone the configuration does not
// hold is left to the plugin.
std::vector<std::string> KeyPlanProblems(const std::vector<Change>& changes);

// One paragraph per rollover step the plan takes: the step, what to wait for before the next,
// and the DS (SHA-256) the parent must hold or may drop.
std::vector<std::string> RolloverNotes(const std::vector<Change>& changes);

}  // namespace plugin_host
