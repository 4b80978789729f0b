/*
 * Reduces a plan to one digest per changed object, writes and reads that list as JSON, and tells
 * how two such lists differ. SavedChanges turns each change into an address, an action and a hash
 * from ValuesDigest, SavedPlanJson and ReadSavedPlan carry the list to a file and back, and
 * ChangesDiffer matches it by address with a newly computed one. The two lists are comparable only
 * when both were hashed the same way, so the digest's input is part of the file format.
 */
#include "engine/saved_plan.h"

#include <openssl/evp.h>
#include <simdjson.h>

#include <map>

#include "base/json_write.h"
#include "json/json_value.h"

namespace plugin_host {
namespace {

// The newlines keep the parts apart: without them type "ab" with action "c" would hash like type
// "a" with action "bc". Any change to this text, or to how AppendJson writes a value, makes the
// plans already saved differ from new ones.
std::string ValuesDigest(std::string_view type, std::string_view action,
                         const schema::Value& before, const schema::Value& after) {
  std::string text = absl::StrFormat("%s\n%s\n", type, action);
  AppendJson(text, before);
  text += "\n";
  AppendJson(text, after);
  return Sha256Hex(text);
}

// `e` as a list of strings into `out`; false when it is none.
bool ReadStrings(simdjson::simdjson_result<simdjson::dom::element> e,
                 std::vector<std::string>& out) {
  // A missing key needs no check of its own, because the lookup's error is carried in `e` and
  // comes out of get(). On false, `out` may already hold the strings before the bad item, so the
  // caller must discard it.
  simdjson::dom::array list;
  if (e.get(list) != simdjson::SUCCESS) return false;
  for (simdjson::dom::element item : list) {
    std::string_view s;
    if (item.get(s) != simdjson::SUCCESS) return false;
    out.emplace_back(s);
  }
  return true;
}

}  // namespace

std::string Sha256Hex(std::string_view bytes) {
  // EVP_Digest sets `size` to 32 for SHA-256, which gives 64 digits. The width in %02x keeps
  // leading zeros: byte 10 becomes "0a", not "a".
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) hex += absl::StrFormat("%02x", digest[i]);
  return hex;
}

std::vector<SavedChange> SavedChanges(const std::vector<Change>& changes) {
  std::vector<SavedChange> saved;
  for (const Change& c : changes) {
    // Unchanged objects are left out on both sides, so ChangesDiffer can read a missing address as
    // "nothing to do".
    if (c.action == Action::kNoChange) continue;
    std::string action(ActionName(c.action));
    saved.push_back({c.address, action, ValuesDigest(c.type, action, c.prior, c.planned)});
  }
  return saved;
}

std::vector<SavedChange> SavedChanges(const std::vector<Drift>& drift) {
  std::vector<SavedChange> saved;
  for (const Drift& d : drift) {
    saved.push_back({d.address, "refresh", ValuesDigest(d.type, "refresh", d.before, d.after)});
  }
  return saved;
}

// Paths, addresses and options are escaped, but digests and actions go between the quotes as they
// are, so they must hold no character that JSON escapes.
std::string SavedPlanJson(const SavedPlan& plan) {
  std::string out = "{\n  \"saved_plan_version\": 1,\n  \"configuration\": {\"path\": ";
  base::AppendJsonString(out, plan.config_path);
  out += ", \"sha256\": \"" + plan.config_sha256 + "\"},\n  \"state\": {\"path\": ";
  base::AppendJsonString(out, plan.state_path);
  out += ", \"sha256\": \"" + plan.state_sha256 + "\"},\n  \"options\": {\"target\": ";
  AppendJsonStrings(out, plan.targets);
  out += ", \"replace\": ";
  AppendJsonStrings(out, plan.replace);
  out += absl::StrFormat(", \"refresh_only\": %s},\n  \"changes\": [",
                         plan.refresh_only ? "true" : "false");
  for (size_t i = 0; i < plan.changes.size(); ++i) {
    const SavedChange& c = plan.changes[i];
    out += i == 0 ? "\n    {\"address\": " : ",\n    {\"address\": ";
    base::AppendJsonString(out, c.address);
    out += absl::StrFormat(", \"action\": \"%s\", \"sha256\": \"%s\"}", c.action, c.sha256);
  }
  out += plan.changes.empty() ? "]\n}\n" : "\n  ]\n}\n";
  return out;
}

base::Result<std::optional<SavedPlan>> ReadSavedPlan(const std::string& path) {
  auto text = ReadFile(path);
  if (!text) return base::Fail(text.error());
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  int64_t version = 0;
  // Until a version number is found the file has not shown itself to be a saved plan, so these
  // failures give nullopt; each later one is an error.
  if (parser.parse(simdjson::padded_string(*text)).get(root) != simdjson::SUCCESS ||
      root.type() != simdjson::dom::element_type::OBJECT ||
      root["saved_plan_version"].get(version) != simdjson::SUCCESS) {
    return std::optional<SavedPlan>();
  }
  // Checked before the other fields, so that a plan with another layout is reported by its version
  // and not as damaged.
  if (version != 1) {
    return base::Fail(absl::StrFormat(
        "%s: a saved plan of version %d; this plugin-host reads version 1", path, version));
  }
  SavedPlan plan;
  std::string_view config_path, config_sha, state_path, state_sha;
  simdjson::dom::element options, changes;
  // The chain stops at the first failure. An error from a missing "configuration" passes through
  // the next lookup into get(), so missing parents and missing fields end alike.
  bool ok = root["configuration"]["path"].get(config_path) == simdjson::SUCCESS &&
            root["configuration"]["sha256"].get(config_sha) == simdjson::SUCCESS &&
            root["state"]["path"].get(state_path) == simdjson::SUCCESS &&
            root["state"]["sha256"].get(state_sha) == simdjson::SUCCESS &&
            root["options"].get(options) == simdjson::SUCCESS &&
            options.type() == simdjson::dom::element_type::OBJECT &&
            ReadStrings(options["target"], plan.targets) &&
            ReadStrings(options["replace"], plan.replace) &&
            options["refresh_only"].get(plan.refresh_only) == simdjson::SUCCESS &&
            root["changes"].get(changes) == simdjson::SUCCESS &&
            changes.type() == simdjson::dom::element_type::ARRAY;
  if (ok) {
    for (simdjson::dom::element c : ArrayOf(changes)) {
      std::string_view address, action, sha;
      // get() returns an error code whose success value is zero, so a true operand here means that
      // the field is missing or no string.
      if (c["address"].get(address) || c["action"].get(action) || c["sha256"].get(sha)) {
        ok = false;
        break;
      }
      plan.changes.push_back({std::string(address), std::string(action), std::string(sha)});
    }
  }
  if (!ok) return base::Fail(path + ": a damaged saved plan; make it again with plan -out");
  // The views point into memory the parser owns; these assignments copy the text before the parser
  // goes out of scope.
  plan.config_path = config_path;
  plan.config_sha256 = config_sha;
  plan.state_path = state_path;
  plan.state_sha256 = state_sha;
  return std::optional<SavedPlan>(std::move(plan));
}

std::string ChangesDiffer(const std::vector<SavedChange>& saved,
                          const std::vector<SavedChange>& now) {
  // Keys and pointers refer to the caller's vectors, so nothing is copied. The maps sort by
  // address, which makes the reported difference independent of the order of either list.
  std::map<std::string_view, const SavedChange*> planned, current;
  for (const SavedChange& c : saved) planned.emplace(c.address, &c);
  for (const SavedChange& c : now) current.emplace(c.address, &c);
  for (const auto& [address, c] : planned) {
    auto it = current.find(address);
    if (it == current.end()) {
      return absl::StrFormat("%s: planned %s, now nothing to do", address, c->action);
    }
    // The action is compared before the digest because the digest covers it too: an update turned
    // into a replace is named as such, and "to other values" is left for equal actions.
    if (it->second->action != c->action) {
      return absl::StrFormat("%s: planned %s, now %s", address, c->action, it->second->action);
    }
    if (it->second->sha256 != c->sha256) {
      return absl::StrFormat("%s: planned %s, now %s to other values", address, c->action,
                             c->action);
    }
  }
  // The first loop cannot see addresses that only `now` holds: with `a` saved and `a` and `b` now,
  // `b` is found here.
  for (const auto& [address, c] : current) {
    if (!planned.contains(address)) {
      return absl::StrFormat("%s: nothing planned, now %s", address, c->action);
    }
  }
  return "";
}

}  // namespace plugin_host
