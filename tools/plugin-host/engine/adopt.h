// Taking over a live zone: every record set of it imported through the plugin, and a
// configuration written that matches what was imported, so the next plan changes nothing.
//
//   plugin-host adopt example.com. --config-out example.json
//   // example.json: powerdns_zone.example_com and powerdns_record.www_a, ...; the state
//   // holds them as imported.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "engine/state_file.h"
#include "rpc/host_schema.h"
#include "rpc/session.h"
#include "schema/value.h"

namespace plugin_host {

// Whether a configuration may set the attribute: required or optional, and not the "id" that
// the plugin keeps for itself.
bool Configurable(const AttributeInfo& a);

// The attributes a configuration gives for an object whose state is `state`: every attribute
// that it may set and that holds a value.
schema::Value ConfigOf(const BlockInfo& block, const schema::Value& state);

// The text of a configuration file: `provider` (its null and sensitive attributes and the
// API key left out; no "provider" member when nothing is left) and the objects in the order
// given.
std::string ConfigFileText(const BlockInfo& provider_block, const schema::Value& provider,
                           const std::vector<std::pair<std::string, schema::Value>>& objects);

// A NAME for an address (letters, digits, "_", "-"; not starting with a digit or "-") made
// from `text`, not in `taken`, which then holds it. "www.example.com" -> "www_example_com",
// "*" -> "wildcard"; a second "www" becomes "www_2".
std::string UniqueAddressName(std::string_view text, std::set<std::string>& taken);

struct AdoptRequest {
  std::string zone;        // the zone's name
  std::string config_out;  // the configuration file to write; must not exist
  std::string state_path;  // written with the imported objects
  schema::Value provider;  // the provider settings of --config, written to config_out
  int parallelism = 10;
  // The record sets as one powerdns_zone_records, whose ignore rule leaves the apex NS set to
  // the zone's nameservers; else one powerdns_record each.
  bool whole_zone = false;
};

// Refuses what adopt must not overwrite: an existing config_out, or a state that holds objects.
base::Status CheckAdopt(const AdoptRequest& request, const StateObjects& stored);

// Imports the zone and its record sets through `session` and writes both files. `prepared` is
// the provider configuration the plugin prepared: the sets are listed with it directly from
// the server, since the plugin has no call that lists them. `log` takes the client's log lines.
base::Status Adopt(Session& session, const schema::Value& prepared, const AdoptRequest& request,
                   const std::function<void(std::string_view)>& log);

}  // namespace plugin_host
