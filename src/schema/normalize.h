// Reconciling answered values with the values they answer for: normalisation against a
// reference, the equivalence the host applies, and the state a callback leaves.
#pragma once

#include "schema/resource_data.h"
#include "schema/value.h"

namespace schema {

enum class NormalizeMode {
  kPlan,   // plans and reads: the result speaks, unknown references survive null results
  kApply,  // applies: fully known planned sets and null/empty mix-ups keep the plan
};

// Reconciles each attribute of `result` with the same attribute of `reference`. A result or
// reference that is not an object is answered unchanged.
Value Normalize(const Type& object_type, const Value& result, const Value& reference,
                NormalizeMode mode);

// Null, "", 0, false, an empty collection or object: the values the framework counts as one.
bool NullOrZero(const Value& v);

// Whether two values differ only in ways the framework does not count: null, "", 0, false and
// empty collections alike; unknown only like unknown; non-whole numbers equal as float64.
bool Equivalent(const Value& a, const Value& b);

// The object a callback leaves: every declared attribute as the callback set it, else its value
// in `fallback` (unknown becoming null), and "id" = the data's ID.
Value StateFromData(const ResourceData& data, const Value& fallback);

}  // namespace schema
