// Refreshing: every stored object brought to the plugin's current schema and read back from
// the server, with what changed there since the state was written.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "engine/state_file.h"
#include "rpc/session.h"
#include "schema/value.h"

namespace plugin_host {

// An object the server holds otherwise than the state did.
struct Drift {
  std::string address, type;
  schema::Value before;  // the stored object, upgraded
  schema::Value after;   // as read; null when it is gone from the server
};

struct Refreshed {
  StateObjects objects;      // what the server holds; without the objects gone
  std::vector<Drift> drift;  // in address order
};

// Upgrades, then reads, each stored object, side by side. Fails (errors printed) when any call
// fails or the state holds a type the plugin does not know.
base::Result<Refreshed> RefreshState(Session& session, const StateObjects& stored, int parallelism);

}  // namespace plugin_host
