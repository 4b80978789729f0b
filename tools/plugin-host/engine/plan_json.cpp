/*
 * Writes the plan and the stored state as JSON text, appended piece by piece to one string, line
 * breaks and indentation included. Both documents open their entries through AppendHead and pass
 * object values through Masked, which also collects the names listed under "sensitive". Plan and
 * drift entries share AppendValues for their two sides. PlanJson depends on the order of the
 * changes: DestroysFirst answers with positions in that same vector.
 */
#include "engine/plan_json.h"

#include "base/json_write.h"
#include "json/json_value.h"

namespace plugin_host {
namespace {

constexpr char kFormatVersion[] = "1.0";

// `value` with its sensitive attributes null, each named in `sensitive` once.
schema::Value Masked(const BlockInfo& block, const schema::Value& value,
                     std::vector<std::string>& sensitive) {
  if (value.kind() != schema::Value::Kind::kObject) return value;
  schema::Value::Attributes attrs;
  for (const auto& [name, v] : value.attributes()) {
    const AttributeInfo* a = block.Find(name);
    // A sensitive attribute that is null is not named, so a name in the list means that a value
    // was there and is withheld. An unknown one counts as a value and is named.
    if (a != nullptr && a->sensitive && !v.is_null()) {
      if (std::find(sensitive.begin(), sensitive.end(), name) == sensitive.end()) {
        sensitive.push_back(name);
      }
      attrs.emplace_back(name, schema::Value::Null());
    } else {
      attrs.emplace_back(name, v);
    }
  }
  return schema::Value::Object(std::move(attrs));
}

std::vector<std::string> UnknownAttributes(const schema::Value& value) {
  std::vector<std::string> names;
  if (value.kind() != schema::Value::Kind::kObject) return names;
  for (const auto& [name, v] : value.attributes()) {
    if (v.is_unknown()) names.push_back(name);
  }
  return names;
}

// "before" and "after" of one object, then "sensitive", as members of an open JSON object.
void AppendValues(std::string& out, const BlockInfo& block, const schema::Value& before,
                  const schema::Value& after) {
  std::vector<std::string> sensitive;
  // Both calls add to one list, the before side first: an attribute set on both sides is named
  // once, one set only afterwards is added behind. Both must have run before "sensitive" is
  // written.
  schema::Value b = Masked(block, before, sensitive), a = Masked(block, after, sensitive);
  out += ",\n      \"before\": ";
  AppendJson(out, b, 2, 3);
  out += ",\n      \"after\": ";
  AppendJson(out, a, 2, 3);
  out += ",\n      \"after_unknown\": ";
  // Taken from the unmasked value: in the masked copy a sensitive unknown has already become null
  // and would be missed here.
  AppendJsonStrings(out, UnknownAttributes(after));
  out += ",\n      \"sensitive\": ";
  AppendJsonStrings(out, sensitive);
}

// Leaves the object open for the caller's further members and closing brace. The comma goes before
// an entry, except the first, so none trails the last.
void AppendHead(std::string& out, bool first, const std::string& address, const std::string& type) {
  out += first ? "\n    {\"address\": " : ",\n    {\"address\": ";
  base::AppendJsonString(out, address);
  out += ", \"type\": ";
  base::AppendJsonString(out, type);
}

}  // namespace

std::string PlanJson(const HostSchema& schema, const std::vector<Change>& changes,
                     const std::vector<Drift>& drift, bool refresh_only) {
  std::string out = absl::StrFormat("{\n  \"format_version\": \"%s\",\n  \"refresh_only\": %s,",
                                    kFormatVersion, refresh_only ? "true" : "false");
  out += "\n  \"changes\": [";
  const std::vector<std::optional<size_t>> destroys_first = DestroysFirst(changes);
  for (size_t i = 0; i < changes.size(); ++i) {
    const Change& c = changes[i];
    AppendHead(out, i == 0, c.address, c.type);
    out += absl::StrFormat(", \"action\": \"%s\"", ActionName(c.action));
    AppendValues(out, *schema.Resource(c.type), c.prior, c.planned);
    out += ",\n      \"replace_paths\": ";
    AppendJsonStrings(out, c.forces_replacement);
    out += ",\n      \"reason\": ";
    base::AppendJsonString(out, c.reason);
    out += ",\n      \"after_destroy_of\": ";
    // Tests the optional, not the index in it: 0 is a valid position.
    if (destroys_first[i]) {
      base::AppendJsonString(out, changes[*destroys_first[i]].address);
    } else {
      out += "null";
    }
    out += "}";
  }
  // An empty list closes on the same line as "[]"; otherwise the bracket goes on a new line below
  // the entries.
  out += changes.empty() ? "],\n  \"drift\": [" : "\n  ],\n  \"drift\": [";
  for (size_t i = 0; i < drift.size(); ++i) {
    const Drift& d = drift[i];
    AppendHead(out, i == 0, d.address, d.type);
    out += absl::StrFormat(", \"gone\": %s", d.after.is_null() ? "true" : "false");
    AppendValues(out, *schema.Resource(d.type), d.before, d.after);
    out += "}";
  }
  PlanCounts n = CountChanges(changes);
  out += absl::StrFormat(
      "%s],\n  \"summary\": {\"add\": %d, \"change\": %d, \"replace\": %d, \"destroy\": %d}\n}\n",
      drift.empty() ? "" : "\n  ", n.add, n.change, n.replace, n.destroy);
  return out;
}

std::string StateViewJson(const HostSchema& schema, const StateObjects& state) {
  std::string out =
      absl::StrFormat("{\n  \"format_version\": \"%s\",\n  \"resources\": [", kFormatVersion);
  bool first = true;
  for (const auto& [address, object] : state) {
    AppendHead(out, first, address, object.type);
    first = false;
    out += absl::StrFormat(", \"schema_version\": %d,\n      \"values\": ", object.schema_version);
    std::vector<std::string> sensitive;
    const BlockInfo* block = schema.Resource(object.type);
    AppendJson(out, block != nullptr ? Masked(*block, object.value, sensitive) : object.value, 2,
               3);
    out += ",\n      \"sensitive\": ";
    AppendJsonStrings(out, sensitive);
    out += "}";
  }
  // Here "first" is still true only if the state held no object.
  out += first ? "]\n}\n" : "\n  ]\n}\n";
  return out;
}

}  // namespace plugin_host
