/*
 * Works out which objects a plan limited to chosen targets must take in, and which ones it would
 * wrongly leave behind. TargetClosure walks kLinks from an object to what it depends on, breadth
 * first, until nothing new turns up. UncoveredDependents goes the other way, from a destroyed or
 * replaced object to the stored objects that link to it. Both match two objects by comparing their
 * LinkKey texts.
 */
#include "engine/targets.h"

#include <deque>
#include <map>

#include "absl/strings/str_format.h"
#include "engine/links.h"

namespace plugin_host {
namespace {

// An object as the configuration and the state know it; either value may be null.
struct Known {
  std::string type;
  schema::Value configured, stored;
};

}  // namespace

base::Result<std::set<std::string, std::less<>>> TargetClosure(
    const std::vector<std::string>& targets, const std::vector<ResourceConfig>& resources,
    const StateObjects& state) {
  std::map<std::string, Known, std::less<>> known;
  for (const auto& r : resources) known[r.address] = {r.type, r.value, schema::Value::Null()};
  for (const auto& [address, object] : state) {
    // Finds the configured entry or makes a new one, so objects only in the state can be targets
    // too. Where both know the address, the stored type wins.
    Known& k = known[address];
    k.type = object.type;
    k.stored = object.value;
  }
  std::set<std::string, std::less<>> covered;
  std::deque<std::string> todo;
  for (const std::string& t : targets) {
    if (!known.contains(t)) {
      return base::Fail(
          absl::StrFormat("-target %s: no such object in the configuration or in the state", t));
    }
    // A target given twice is queued once.
    if (covered.insert(t).second) todo.push_back(t);
  }
  while (!todo.empty()) {
    // The find cannot fail, as only addresses from `known` are queued, and `k` outlives the pop
    // because it refers into the map.
    const Known& k = known.find(todo.front())->second;
    todo.pop_front();
    for (const Link& link : kLinks) {
      if (k.type != link.type) continue;
      std::set<std::string> keys;
      // Both values count: an object moving from zone a to zone b covers both zones.
      for (const schema::Value* v : {&k.configured, &k.stored}) {
        if (!v->is_null()) keys.insert(LinkKey(*v, link.attribute));
      }
      keys.erase("");
      for (const auto& [address, other] : known) {
        // Skipping covered objects also ends the walk when links form a cycle.
        if (other.type != link.target_type || covered.contains(address)) continue;
        for (const schema::Value* v : {&other.configured, &other.stored}) {
          if (!v->is_null() && keys.contains(LinkKey(*v, link.target_attribute))) {
            covered.insert(address);
            todo.push_back(address);
            break;
          }
        }
      }
    }
  }
  return covered;
}

std::vector<std::string> UncoveredDependents(const std::vector<Change>& changes,
                                             const StateObjects& state,
                                             const std::set<std::string, std::less<>>& covered) {
  std::vector<std::string> messages;
  for (const Change& c : changes) {
    if (c.action != Action::kDestroy && c.action != Action::kReplace) continue;
    for (const Link& link : kLinks) {
      if (c.type != link.target_type) continue;
      // The prior value, since that is what the server holds and would lose.
      const std::string key = LinkKey(c.prior, link.target_attribute);
      // An empty key would match every stored object whose own link is empty.
      if (key.empty()) continue;
      for (const auto& [address, object] : state) {
        if (object.type != link.type || covered.contains(address) ||
            LinkKey(object.value, link.attribute) != key) {
          continue;
        }
        messages.push_back(absl::StrFormat(
            "%s would be %s, which removes %s from the server, but the targets leave %s out: "
            "give -target %s too",
            c.address, c.action == Action::kDestroy ? "destroyed" : "replaced", address, address,
            address));
      }
    }
  }
  return messages;
}

}  // namespace plugin_host
