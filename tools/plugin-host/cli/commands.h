// The commands of plugin-host, each a whole run: launch, work, shut the plugin down.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plugin_host {

struct Options {
  std::string command;
  std::vector<std::string> args;
  std::string plugin_path;  // empty: found beside plugin-host or in build/
  std::string state_path = "plugin-host.state.json";
  std::string config_path;    // --config, or the CONFIG argument of plan and apply
  std::string log_path;       // the plugin's standard error, appended
  std::string config_out;     // adopt: the configuration to write
  bool print_config = false;  // import: print the imported object's configuration
  bool whole_zone = false;    // adopt: the record sets as one powerdns_zone_records
  bool mtls = true;
  bool verbose = false;
  int parallelism = 10;
  std::chrono::milliseconds lock_timeout{0};  // waiting for the state's lock
  bool auto_approve = false;                  // apply and destroy without asking
  bool detailed_exitcode = false;             // plan: 0 no changes, 2 changes, 1 error
  std::string plan_out;                       // plan -out: the saved plan to write
  std::vector<std::string> targets;           // -target: plan only these and their dependencies
  std::vector<std::string> replace;           // -replace: replace these even when unchanged
  bool refresh_only = false;                  // plan or apply what the refresh found, no more
  bool json = false;                          // plan -json, show -json
};

// Returns the process's exit status: 0, or 1 after any error (plan --detailed-exitcode: 2
// when there are changes; apply or destroy without a terminal or --auto-approve: 2).
int RunCommand(const Options& options);

// "30s", "500ms", "2m" or a bare number of seconds, as a duration; nullopt otherwise.
std::optional<std::chrono::milliseconds> ParseDuration(std::string_view text);

// The usage text of --help.
extern const char kUsage[];

}  // namespace plugin_host
