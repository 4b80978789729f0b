// Planning: what would change, per resource, from the refreshed state to the configuration,
// as the plugin plans it; and the plan as people read it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "engine/config_file.h"
#include "engine/refresh.h"
#include "engine/state_file.h"
#include "rpc/session.h"

namespace plugin_host {

enum class Action { kNoChange, kCreate, kUpdate, kReplace, kDestroy };

// "no-op", "create", "update", "replace", "destroy": the action as saved plans and JSON name it.
std::string_view ActionName(Action action);

struct Change {
  std::string address;
  std::string type;
  Action action = Action::kNoChange;
  schema::Value prior;  // null for a create
  std::string prior_private;
  schema::Value planned;  // null for a destroy; for a replace, the plan of the new object
  std::string planned_private;
  schema::Value config;                         // null for a destroy
  std::vector<std::string> forces_replacement;  // attributes, from requires_replace
  std::string reason;  // set when plugin-host itself turned no change into a replace
};

// The proposed new state the host sends with a plan: the configuration, with computed
// attributes left null there taken from the prior state (null when creating).
schema::Value ProposedNew(const BlockInfo& block, const schema::Value& config,
                          const schema::Value& prior);

struct PlanOptions {
  std::vector<std::string> targets;  // when any: only these and what they depend on
  std::vector<std::string> replace;  // replaced even when unchanged or changed in place
  int parallelism = 10;
};

// Validates and plans every configured resource against `state`, and plans a destroy for every
// stored object the configuration no longer names. Fails (diagnostics printed) when any call
// reports an error; then nothing is to be applied.
base::Result<std::vector<Change>> PlanChanges(Session& session, const StateObjects& state,
                                              const std::vector<ResourceConfig>& resources,
                                              const PlanOptions& options);

// For each change that creates an object on the server another change destroys under another
// address (a rename without a move), the index of that destroy: it must run first, or it
// removes what the create made.
std::vector<std::optional<size_t>> DestroysFirst(const std::vector<Change>& changes);

struct PlanCounts {
  int add = 0, change = 0, replace = 0, destroy = 0;
  int total() const { return add + change + replace + destroy; }
};
PlanCounts CountChanges(const std::vector<Change>& changes);

// The plan, resource by resource, attribute by attribute, and the closing count.
std::string RenderPlan(const HostSchema& schema, const std::vector<Change>& changes);

// What a refresh found changed on the server, object by object, and the closing count.
std::string RenderDrift(const HostSchema& schema, const std::vector<Drift>& drift);

// The attributes of one object, as `show` and `import` print them.
std::string RenderObject(const std::string& address, const schema::Value& value,
                         const BlockInfo* block);

}  // namespace plugin_host
