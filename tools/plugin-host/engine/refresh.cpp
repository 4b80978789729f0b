/*
 * Brings stored objects up to date in two phases. Workers first upgrade and read the objects in
 * parallel, each leaving an outcome in its own slot; then a single thread walks the slots in
 * order, reports errors, and collects drift and the objects still there. One failed object fails
 * the whole refresh, but only after the others have been tried.
 */
#include "engine/refresh.h"

#include <optional>
#include <utility>

#include "console/output.h"
#include "engine/progress.h"
#include "engine/run_control.h"

namespace plugin_host {

base::Result<Refreshed> RefreshState(Session& session, const StateObjects& stored,
                                     int parallelism) {
  std::vector<std::pair<std::string, StoredObject>> objects(stored.begin(), stored.end());
  // Checked before any call goes out; the workers later dereference the schema found for the type.
  for (const auto& [address, object] : objects) {
    if (session.schema().Resource(object.type) == nullptr) {
      return base::Fail(absl::StrFormat(
          "the state holds %s of type %s, which the plugin does not know", address, object.type));
    }
  }
  struct Outcome {
    schema::Value before;
    std::optional<StoredObject> now;  // nullopt: gone
  };
  // One slot per object, written by one worker only, so no lock is needed.
  std::vector<base::Result<Outcome>> results(objects.size());
  Progress progress("Refreshing", objects.size());
  ForEachParallel(objects.size(), parallelism, [&](size_t i) {
    const auto& [address, object] = objects[i];
    // Called on the spot, so that an early return only ends this object's work and the progress
    // step below still counts it.
    results[i] = [&]() -> base::Result<Outcome> {
      auto current =
          session.Upgrade(address, object.type, object.schema_version, object.attributes_json);
      if (!current) return base::Fail(current.error());
      auto read = session.Read(address, object.type, *current, object.private_data);
      if (!read) return base::Fail(read.error());
      if (read->value.is_null()) return Outcome{std::move(*current), std::nullopt};
      StoredObject next = object;
      next.schema_version = session.schema().Resource(object.type)->version;
      next.value = std::move(read->value);
      next.private_data = std::move(read->private_data);
      return Outcome{std::move(*current), std::move(next)};
    }();
    progress.Step();
  });
  Refreshed refreshed;
  bool failed = false;
  for (size_t i = 0; i < objects.size(); ++i) {
    const auto& [address, object] = objects[i];
    if (!results[i]) {
      Report(results[i].error());
      failed = true;
      continue;
    }
    Outcome& outcome = *results[i];
    schema::Value after = outcome.now ? outcome.now->value : schema::Value::Null();
    // Compared with the upgraded value, so a change of format made by the upgrade alone is not
    // drift.
    if (after != outcome.before) {
      refreshed.drift.push_back({address, object.type, std::move(outcome.before), after});
    }
    if (outcome.now) refreshed.objects.emplace(address, std::move(*outcome.now));
  }
  if (failed) return base::Fail(Shown("the refresh failed"));
  return refreshed;
}

}  // namespace plugin_host
