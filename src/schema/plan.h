// The framework's rules on values, independent of the wire: schema flags, defaults, the
// null-element check, validation, change rules and planning, normalisation, equivalence and
// the upgrade of stored states. Pure functions of declarations and values (the environment
// defaults and the debug log lines of upgrades aside).
//
//   auto plan = schema::PlanChange(resource, prior, proposed);
//   if (!plan.changed) answer the prior state as received;
//   else answer plan.planned and plan.requires_replace.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "schema/declarations.h"
#include "schema/diagnostics.h"
#include "schema/resource_data.h"
#include "schema/value.h"

namespace schema {

// One attribute as GetSchema declares it.
struct SchemaAttribute {
  std::string name;
  Type type;
  std::string description;
  bool required = false;
  bool optional = false;
  bool computed = false;
};

// Attributes in ascending byte order of their names. A required attribute whose default yields
// a value (or fails) right now is declared optional.
std::vector<SchemaAttribute> ProviderSchema(const Provider& provider);
// As above, plus the optional, computed string "id".
std::vector<SchemaAttribute> ResourceSchema(const Resource& resource);

// One error ("Null value found in list") per null element of a set or list inside `object`,
// with the path of the collection.
schema::Diagnostics CheckNullElements(const Value& object);

struct PreparedConfig {
  std::optional<Value> config;  // absent when a default failed or a null element was found
  schema::Diagnostics diagnostics;
};

// PrepareProviderConfig: fills null attributes from their defaults, then validates. The
// prepared configuration is answered also when validation finds errors.
PreparedConfig PrepareConfig(const Provider& provider, const Value& config, bool whole_numbers);

// The configuration that Configure hands to the configure callback: null attributes take their
// defaults, bool texts read as the permissive bool parser reads them.
base::Result<Value> ConfigureValue(const Provider& provider, const Value& config);

// ValidateResourceTypeConfig: required attributes, whole numbers (when `whole_numbers`), the
// declared validators, and a configured "id".
schema::Diagnostics ValidateResourceConfig(const Resource& resource, const Value& config,
                                           bool whole_numbers);

// One attribute that differs between a prior object and a proposed or planned one.
struct AttributeChange {
  std::string name;
  Value planned;  // what the attribute becomes: the proposal, unknown, null or an empty set
  bool force_new = false;
};

// The change rules, attribute by declared attribute (not "id"): fixed defaults stand in for
// null proposals, primitives compare as texts, diff suppressors are asked, unknown proposals
// always change, sets compare by hash codes. `prior` may be null (a create).
std::vector<AttributeChange> Diff(const Resource& resource, const Value& prior,
                                  const Value& proposed);

struct Plan {
  // False: nothing changes, and the prior state and private data go back as received.
  bool changed = false;
  Value planned;
  std::vector<std::string> requires_replace;  // attribute names, each once
};

// PlanResourceChange for a non-null proposal. REQUIRES: the proposal passed CheckNullElements.
Plan PlanChange(const Resource& resource, const Value& prior, const Value& proposed);

enum class NormalizeMode {
  kPlan,   // plans and reads: the result speaks, unknown references survive null results
  kApply,  // applies: fully known planned sets and null/empty mix-ups keep the plan
};

// Reconciles each attribute of `result` with the same attribute of `reference`. A result or
// reference that is not an object is answered unchanged.
Value Normalize(const Type& object_type, const Value& result, const Value& reference,
                NormalizeMode mode);

// Whether two values differ only in ways the framework does not count: null, "", 0, false and
// empty collections alike; unknown only like unknown; non-whole numbers equal as float64.
bool Equivalent(const Value& a, const Value& b);

// The object a callback leaves: every declared attribute as the callback set it, else its value
// in `fallback` (unknown becoming null), and "id" = the data's ID.
Value StateFromData(const ResourceData& data, const Value& fallback);

// Private data received back: empty, or JSON text of an object; the literal null counts as an
// object with no members.
base::Status CheckPrivate(std::string_view bytes);

// A stored state as a value of the resource's object type: JSON text of an object, or the
// flat form. Members that are no attribute are dropped with a debug line. A member that does
// not convert to its attribute's type gives one error with its path.
std::expected<Value, schema::Diagnostic> UpgradeJsonState(const Resource& resource,
                                                          std::string_view json);
std::expected<Value, schema::Diagnostic> UpgradeFlatmapState(
    const Resource& resource, const std::map<std::string, std::string>& flatmap);

}  // namespace schema
