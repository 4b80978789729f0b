// Applying a plan: destroys and creates in dependency order, independent resources side by
// side, the state saved after every resource.
#pragma once

#include <vector>

#include "engine/plan.h"
#include "engine/state_file.h"
#include "rpc/session.h"

namespace plugin_host {

struct ApplyCounts {
  int added = 0, changed = 0, replaced = 0, destroyed = 0;
  int failed = 0;   // operations that reported an error
  int skipped = 0;  // not started: what they wait for failed, or interrupted
};

// A replace is a destroy followed by a create. A record set waits for the create of the zone it
// names and is destroyed before that zone is. After a failure, what depends on it is skipped.
ApplyCounts ApplyChanges(Session& session, StateStore& store, const std::vector<Change>& changes,
                         int parallelism);

}  // namespace plugin_host
