// A plan saved by `plan -out FILE` for `apply FILE`: the configuration's path and SHA-256, the
// state's SHA-256, the options it was made with, and each change by address, action and the
// SHA-256 of its values. It holds no value itself, so no secret: apply reads the configuration
// again (refused when its digest moved), checks the state's digest, plans again, and goes
// ahead only when that plan has the same changes with the same digests.
//
//   {"saved_plan_version": 1,
//    "configuration": {"path": "/home/me/dns.json", "sha256": "9f86d0..."},
//    "state": {"path": "plugin-host.state.json", "sha256": "e3b0c4..."},
//    "options": {"target": [], "replace": [], "refresh_only": false},
//    "changes": [{"address": "powerdns_record.www", "action": "update", "sha256": "2c26b4..."}]}
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "engine/plan.h"
#include "engine/refresh.h"

namespace plugin_host {

struct SavedChange {
  std::string address;
  std::string action;  // as ActionName writes it; "refresh" for a refresh-only entry
  std::string sha256;  // of the type and the values before and after
  friend bool operator==(const SavedChange&, const SavedChange&) = default;
};

struct SavedPlan {
  std::string config_path;  // absolute
  std::string config_sha256;
  std::string state_path;
  std::string state_sha256;
  std::vector<std::string> targets, replace;
  bool refresh_only = false;
  std::vector<SavedChange> changes;  // without the objects left unchanged
};

// The lowercase hex SHA-256 of `bytes`.
std::string Sha256Hex(std::string_view bytes);

// The entries of the changes that do something, and those of a refresh-only plan.
std::vector<SavedChange> SavedChanges(const std::vector<Change>& changes);
std::vector<SavedChange> SavedChanges(const std::vector<Drift>& drift);

std::string SavedPlanJson(const SavedPlan& plan);

// The saved plan in `path`; nullopt when the file is no saved plan (then it may be a
// configuration); an error when it is one, but damaged or of another version.
base::Result<std::optional<SavedPlan>> ReadSavedPlan(const std::string& path);

// Empty when `now` makes the changes `saved` holds; otherwise what differs, first difference
// first ("powerdns_record.www: planned update, now replace").
std::string ChangesDiffer(const std::vector<SavedChange>& saved,
                          const std::vector<SavedChange>& now);

}  // namespace plugin_host
