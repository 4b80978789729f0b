#include "cli/validate.h"

#include "absl/strings/str_format.h"
#include "cli/plugin_run.h"
#include "console/output.h"
#include "engine/config_file.h"
#include "engine/validate.h"

namespace plugin_host {
namespace {

// The configuration as plan checks it before it plans: the schema's types, then the plugin's
// validation of the provider settings (PrepareProviderConfig, which needs no server; no
// Configure) and of each resource.
base::Status Check(Session& session, const ConfigFile& file, int parallelism) {
  auto config = file.Check(session.schema());
  if (!config) return base::Fail(config.error());
  // Both, so that one run names every problem.
  auto prepared = session.PrepareProvider(config->provider);
  auto valid = ValidateResources(session, config->resources, parallelism);
  if (!prepared) return base::Fail(prepared.error());
  if (!valid) return valid;
  PrintOut(absl::StrFormat("The configuration %s is valid: %d resource%s.", file.path(),
                           config->resources.size(), config->resources.size() == 1 ? "" : "s"));
  return base::Ok();
}

}  // namespace

int RunValidate(const Options& options) {
  PluginLog log(options);
  auto file = ConfigFile::Read(options.config_path);
  if (!file) {
    Report(file.error());
    return 1;
  }
  AddSecret(file->ApiKey());
  auto session = LaunchPlugin(options, log);
  if (!session) {
    Report(session.error());
    return 1;
  }
  auto checked = Check(**session, *file, options.parallelism);
  if (!checked) Report(checked.error());
  auto stopped = (*session)->Stop();
  if (!stopped) Report(stopped.error());
  return checked && stopped ? 0 : 1;
}

}  // namespace plugin_host
