/*
 * Carries out the commands on the state file, printing an error and returning 1 when a step fails.
 * The edits run as one sequence under the state lock: read, check, change in memory, save, then
 * report. The printing commands read without the lock, and launch the plugin only once they have
 * an object to render or JSON to write, because rendering needs the schema to know what to mask.
 */
#include "cli/state_commands.h"

#include <optional>

#include "absl/strings/str_format.h"
#include "cli/plugin_run.h"
#include "console/output.h"
#include "engine/config_file.h"
#include "engine/plan.h"
#include "engine/plan_json.h"
#include "engine/state_file.h"
#include "engine/state_lock.h"

namespace plugin_host {
namespace {

int Failed(const base::Error& error) {
  Report(error);
  return 1;
}

base::Error NotThere(const Options& options, const std::string& address) {
  return base::Error(absl::StrFormat("%s is not in the state %s (state list lists it)", address,
                                     options.state_path));
}

// Removes or renames objects: every address checked before the state, written whole, changes.
int Edit(const Options& options) {
  // Taken before the read and held until return, so that no other holder of the lock can change
  // the file between this read and the save, which would overwrite that change.
  auto lock = StateLock::Acquire(options.state_path, options.lock_timeout);
  if (!lock) return Failed(lock.error());
  auto state = ReadState(options.state_path);
  if (!state) return Failed(state.error());
  const std::string& sub = options.args[0];
  const std::vector<std::string> addresses(options.args.begin() + 1, options.args.end());
  // For mv only FROM has to be in the state, so the list is cut to its first address; TO is
  // checked further down.
  for (const std::string& address : sub == "rm" ? addresses : std::vector{addresses[0]}) {
    if (!state->contains(address)) return Failed(NotThere(options, address));
  }
  std::vector<std::string> lines;
  if (sub == "rm") {
    for (const std::string& address : addresses) {
      state->erase(address);
      lines.push_back(address + ": removed from the state; the object stays on the server");
    }
  } else {
    const std::string &from = addresses[0], &to = addresses[1];
    auto to_parts = SplitAddress(to);
    if (!to_parts) {
      return Failed(base::Error(absl::StrFormat(
          "%s is no address; an address is TYPE.NAME, as powerdns_zone.example", to)));
    }
    // The at() cannot throw, since the loop above found FROM. For example, powerdns_zone.a may
    // become powerdns_zone.b, but an address with another type before the dot is refused.
    if (to_parts->first != state->at(from).type) {
      return Failed(
          base::Error(absl::StrFormat("cannot move %s to %s: a move keeps the type", from, to)));
    }
    auto moved = ApplyMoves({{from, to}}, *state);
    if (!moved) return Failed(moved.error());
    lines = std::move(*moved);
  }
  // The store takes the state over, so it must not be used below. The messages wait until the save
  // has succeeded, so a failed save never reports a removal or a move.
  StateStore store(options.state_path, std::move(*state));
  if (auto saved = store.Save(); !saved) return Failed(saved.error());
  for (const std::string& line : lines) PrintOut(line);
  return 0;
}

// The plugin's schema, which alone says which stored values are sensitive (a TSIG key's secret):
// show prints those masked, as plan does.
base::Result<HostSchema> PluginSchema(const Options& options) {
  // Declared before the session so that it is destroyed after it: the session's log callback
  // points into this object.
  PluginLog log(options);
  ASSIGN_OR_RETURN(auto session, LaunchPlugin(options, log));
  // Copied out, so that the result does not depend on the session, which ends with this function.
  // A plugin that fails to stop fails the command, though the schema was fetched.
  HostSchema schema = session->schema();
  RETURN_IF_ERROR(session->Stop());
  return schema;
}

}  // namespace

int RunShow(const Options& options) {
  auto state = ReadState(options.state_path);
  if (!state) return Failed(state.error());
  // Only the text form can stop here without a plugin. With JSON an empty state still goes on, so
  // that the output is a JSON document and not a sentence.
  if (state->empty() && !options.json) {
    PrintOut(absl::StrFormat("The state %s holds no objects.", options.state_path));
    return 0;
  }
  auto schema = PluginSchema(options);
  if (!schema) return Failed(schema.error());
  if (options.json) {
    PrintOut(StateViewJson(*schema, *state));
    return 0;
  }
  std::string out;
  for (const auto& [address, object] : *state) {
    if (!out.empty()) out += "\n";
    out += RenderObject(address, object.value, schema->Resource(object.type));
  }
  PrintOut(out);
  return 0;
}

int RunState(const Options& options) {
  const std::string& sub = options.args[0];
  if (sub == "rm" || sub == "mv") return Edit(options);
  auto state = ReadState(options.state_path);
  if (!state) return Failed(state.error());
  // Addresses alone hold no values to mask, so list needs no plugin. An empty state prints nothing
  // and still returns 0.
  if (sub == "list") {
    std::string out;
    for (const auto& [address, object] : *state) out += address + "\n";
    if (!out.empty()) PrintOut(out);
    return 0;
  }
  const std::string& address = options.args[1];
  // Looked up before the launch, so a mistyped address fails without starting the plugin. A
  // subcommand that is not rm, mv or list ends up here as show.
  auto it = state->find(address);
  if (it == state->end()) return Failed(NotThere(options, address));
  auto schema = PluginSchema(options);
  if (!schema) return Failed(schema.error());
  PrintOut(RenderObject(address, it->second.value, schema->Resource(it->second.type)));
  return 0;
}

}  // namespace plugin_host
