/*
 * Checks configuration values and gathers the findings as diagnostics instead of stopping at the
 * first. CheckNullElements walks a value by its own structure and reports nulls inside
 * collections. ValidateObject walks the declarations instead and looks up each attribute in the
 * object, recursing into sets of nested objects. ValidateResourceConfig runs that walk, then the
 * resource's own check, then the test for "id", all appending to one list.
 */
#include "schema/validation.h"

#include <utility>

#include "absl/strings/str_format.h"
#include "base/quote.h"
#include "schema/config_defaults.h"
#include "schema/conversion.h"

namespace schema {

namespace {

// Inside a set (`in_set`) the path stays at the set: its elements have no key to step to.
void collectNulls(const Value& v, const AttributePath& path, Diagnostics& out,
                  bool in_set = false) {
  auto nullFound = [&](AttributePath p) {
    out.push_back(Diagnostic{Diagnostic::Severity::kError, "Null value found in list",
                             "Null values are not allowed for this attribute value.",
                             std::move(p)});
  };
  switch (v.kind()) {
    // A null member is not an error in itself: the recursive call ends in the default branch. Only
    // a null directly inside a list or set is reported.
    case Value::Kind::kObject:
      for (const auto& [name, member] : v.attributes()) {
        AttributePath p = path;
        if (!in_set) p.steps.push_back(PathStep{PathStep::Kind::kAttribute, name, 0});
        collectNulls(member, p, out, in_set);
      }
      break;
    case Value::Kind::kList: {
      int64_t i = 0;
      for (const auto& e : v.elements()) {
        AttributePath p = path;
        // The index counts from 0 and includes null elements, so a null second element of list "a"
        // is reported at step "a", then 1.
        if (!in_set) p.steps.push_back(PathStep{PathStep::Kind::kElementKeyInt, "", i++});
        if (e.is_null()) {
          nullFound(std::move(p));
        } else {
          collectNulls(e, p, out, in_set);
        }
      }
      break;
    }
    case Value::Kind::kSet:
      // A null set element has no key to step to: the path stops at the set.
      for (const auto& e : v.elements()) {
        if (e.is_null()) {
          nullFound(path);
        } else {
          // The flag stays set for everything below, so a null in a list inside a set element is
          // also reported at the outer set's path.
          collectNulls(e, path, out, /*in_set=*/true);
        }
      }
      break;
    default:
      break;
  }
}

// ValidateObject for the attributes of an object inside `prefix` ("record_set." for the
// elements of record_set, "" at the top).
void validateAttributes(const std::vector<Attribute>& attributes, const Value& object,
                        bool whole_numbers, const std::string& prefix, Diagnostics& diags) {
  for (const Attribute* a : SortedByName(attributes)) {
    const std::string key = prefix + a->name;
    const Value v = object.Get(a->name);
    // An unknown value may still turn out valid, so neither the required check nor the validator
    // runs on it.
    if (v.is_unknown()) continue;
    if (v.is_null()) {
      if (!a->required) continue;
      // There are three outcomes: a failed default is reported as such, a null one means the field
      // is missing, and a real value satisfies the requirement without any message. The default's
      // value is not written into the object, nor passed to the validator.
      auto def = AskDefault(*a);
      if (!def) {
        diags.push_back(Diagnostic::Error(absl::StrFormat(
            "%s, error loading default: %s", base::Quote(key), def.error().message())));
      } else if (def->is_null()) {
        diags.push_back(
            Diagnostic::Error(absl::StrFormat("%s: required field is not set", base::Quote(key))));
      }
      continue;
    }
    if (a->type == ValueType::kObjectSet) {
      if (v.kind() != Value::Kind::kSet && v.kind() != Value::Kind::kList) continue;
      for (const Value& element : v.elements()) {
        if (element.kind() != Value::Kind::kObject) continue;
        // Each element is checked with the same prefix, so "ttl" in any element of record_set is
        // named "record_set.ttl", without an index.
        validateAttributes(a->elements, element, whole_numbers, key + ".", diags);
      }
      continue;
    }
    if (a->type == ValueType::kInt && whole_numbers && v.kind() == Value::Kind::kNumber &&
        !v.number().IsWhole()) {
      diags.push_back(Diagnostic::Error(absl::StrFormat("%s: must be a whole number, got %s", key,
                                                        FloatText(v.number().AsDouble()))));
      // Skips the validator, so that a fractional number gives one error and the validator does
      // not see it.
      continue;
    }
    if (a->validator) {
      ValidationResult r = a->validator(v, key);
      for (auto& w : r.warnings) diags.push_back(Diagnostic::Warning(std::move(w)));
      for (auto& e : r.errors) diags.push_back(Diagnostic::Error(e.message()));
    }
  }
}

}  // namespace

// Appends to `diags` and leaves earlier entries in place, so callers can collect several checks in
// one list.
void ValidateObject(const std::vector<Attribute>& attributes, const Value& object,
                    bool whole_numbers, Diagnostics& diags) {
  validateAttributes(attributes, object, whole_numbers, "", diags);
}

Diagnostics CheckNullElements(const Value& object) {
  Diagnostics out;
  collectNulls(object, AttributePath{}, out);
  return out;
}

Diagnostics ValidateResourceConfig(const Resource& resource, const Value& config,
                                   bool whole_numbers) {
  Diagnostics diags;
  ValidateObject(resource.attributes, config, whole_numbers, diags);
  // Runs even when the attribute checks above found errors, so check_config must cope with missing
  // or invalid values.
  if (resource.check_config) {
    for (ConfigError& e : resource.check_config(config)) {
      diags.push_back(Diagnostic::Error(std::move(e.message), "",
                                        AttributePath{}.Attr(std::move(e.attribute))));
    }
  }
  // "id" belongs to the framework; a configuration may not set it.
  if (!config.Get("id").is_null()) {
    diags.push_back(Diagnostic::Error(absl::StrFormat("%s: invalid or unknown key: %s", "", "id")));
  }
  return diags;
}

}  // namespace schema
