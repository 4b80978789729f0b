#include "schema/plan.h"

#include <optional>
#include <utility>

#include "schema/conversion.h"
#include "schema/normalize.h"
#include "schema/resource_data.h"
#include "schema/set_hash.h"

namespace schema {

namespace {

// A proposed set of nested objects with each element's fixed defaults in place of its nulls.
Value WithElementDefaults(const Value& set, const Attribute& a) {
  if (set.kind() != Value::Kind::kSet && set.kind() != Value::Kind::kList) return set;
  std::vector<Value> elements;
  elements.reserve(set.elements().size());
  for (Value e : set.elements()) {
    for (const Attribute& n : a.elements) {
      if (n.fixed_default && e.kind() == Value::Kind::kObject && e.Get(n.name).is_null()) {
        e = e.With(n.name, *n.fixed_default);
      }
    }
    elements.push_back(std::move(e));
  }
  return set.kind() == Value::Kind::kSet ? Value::Set(std::move(elements))
                                         : Value::List(std::move(elements));
}

// The planned value of a set attribute whose elements change, else nullopt.
std::optional<Value> ChangedSet(const Value& before, const Value& after, const Attribute& a) {
  if (a.type == ValueType::kObjectSet) {
    if (SameElements(before, after, a)) return std::nullopt;
    return after.is_null() ? Value::Set({}) : Value::Set(FoldSet(after.elements(), a));
  }
  const std::vector<int64_t> codes = SortedCodes(after, a.set_hash);
  if (SortedCodes(before, a.set_hash) == codes) return std::nullopt;
  if (after.kind() == Value::Kind::kSet && codes.size() == after.elements().size()) {
    return after;  // a code for each element, none shared: nothing to fold
  }
  return after.is_null() ? Value::Set({}) : Value::Set(FoldSet(after.elements(), a.set_hash));
}

}  // namespace
std::vector<AttributeChange> Diff(const Resource& resource, const Value& prior,
                                  const Value& proposed) {
  std::vector<AttributeChange> changes;
  std::optional<ResourceData> data;  // built only when a diff suppressor asks
  for (const Attribute& a : resource.attributes) {
    const Value before = prior.Get(a.name);
    Value after = proposed.Get(a.name);
    if (after.is_null() && a.fixed_default) after = *a.fixed_default;
    if (after.is_null() && a.computed) continue;

    if (a.type == ValueType::kStringSet || a.type == ValueType::kObjectSet) {
      if (a.type == ValueType::kObjectSet) after = WithElementDefaults(after, a);
      if (!after.IsWhollyKnown()) {
        changes.push_back({a.name, Value::Unknown(), a.force_new});
      } else if (std::optional<Value> planned = ChangedSet(before, after, a)) {
        changes.push_back({a.name, *std::move(planned), a.force_new});
      }
      continue;
    }

    if (after.is_unknown()) {
      changes.push_back({a.name, Value::Unknown(), a.force_new});
      continue;
    }
    const std::string old_text = PrimitiveText(before);
    const std::string new_text = PrimitiveText(after);
    if (old_text == new_text) continue;
    if (a.diff_suppress) {
      if (!data) data.emplace(&resource.attributes, prior, proposed);
      if (a.diff_suppress(a.name, old_text, new_text, *data)) continue;
    }
    changes.push_back({a.name, after, a.force_new});
  }
  return changes;
}

Plan PlanChange(const Resource& resource, const Value& prior, const Value& proposed) {
  Plan plan;
  const bool create = prior.is_null();
  const Type type = resource.ObjectType();
  std::vector<AttributeChange> changes = Diff(resource, prior, proposed);
  if (changes.empty() && !create) return plan;
  plan.changed = true;

  Value planned = create ? NullObject(type) : prior;
  for (const auto& c : changes) planned = planned.With(c.name, c.planned);
  if (create) {
    planned = planned.With("id", Value::Unknown());
    for (const Attribute& a : resource.attributes) {
      if (a.computed && proposed.Get(a.name).is_null()) {
        planned = planned.With(a.name, Value::Unknown());
      }
    }
  }
  planned = Normalize(type, planned, proposed, NormalizeMode::kPlan);

  // Differences the change rules see but the host would not count plan no change at all.
  bool force_no_changes = false;
  if (Equivalent(prior, planned)) {
    planned = prior;
    force_no_changes = true;
  }
  if (create && planned.Get("id").is_null()) planned = planned.With("id", Value::Unknown());

  if (!force_no_changes) {
    for (const auto& c : changes) {
      if (c.force_new) plan.requires_replace.push_back(c.name);
    }
  }
  const Value id = planned.Get("id");
  if (!plan.requires_replace.empty() || id.is_null() || id.is_unknown()) {
    plan.requires_replace.push_back("id");
  }
  plan.planned = std::move(planned);
  return plan;
}

}  // namespace schema
