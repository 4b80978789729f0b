/*
 * Checks a configuration in two stages: first the rules that compare resources with each other,
 * which need no plugin, then the plugin's own check of each resource. Any refusal in the first
 * stage ends the run before the plugin is asked.
 */
#include "engine/validate.h"

#include "console/output.h"
#include "engine/cname_conflicts.h"
#include "engine/run_control.h"
#include "engine/shared_record_sets.h"

namespace plugin_host {

base::Status ValidateResources(Session& session, const std::vector<ResourceConfig>& resources,
                               int parallelism) {
  std::vector<std::string> refused = SharedRecordSets(resources);
  for (auto& message : CnameConflicts(resources)) refused.push_back(std::move(message));
  if (!refused.empty()) {
    for (const auto& message : refused) Report(base::Error(message));
    return base::Fail(Shown("the configuration is refused"));
  }
  // Sized beforehand so that each parallel call writes only its own slot and needs no lock.
  std::vector<base::Status> results(resources.size());
  ForEachParallel(resources.size(), parallelism, [&](size_t i) {
    results[i] = session.Validate(resources[i].address, resources[i].type, resources[i].value);
  });
  return ReportEach(results);
}

}  // namespace plugin_host
