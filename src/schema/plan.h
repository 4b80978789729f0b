// The change rules and planning: which attributes of an object change, and the planned state
// PlanResourceChange answers.
//
//   auto plan = schema::PlanChange(resource, prior, proposed);
//   if (!plan.changed) answer the prior state as received;
//   else answer plan.planned and plan.requires_replace.
#pragma once

#include <string>
#include <vector>

#include "schema/declarations.h"
#include "schema/value.h"

namespace schema {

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

}  // namespace schema
