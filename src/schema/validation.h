// Validation of configurations: null elements, required attributes, whole numbers, the declared
// validators.
#pragma once

#include <vector>

#include "schema/declarations.h"
#include "schema/diagnostics.h"
#include "schema/value.h"

namespace schema {

// One error ("Null value found in list") per null element of a set or list inside `object`,
// with the path of the collection.
Diagnostics CheckNullElements(const Value& object);

// The declared attributes of `object` in name order: required ones set or defaulted, whole
// numbers where `whole_numbers` asks it, and each declared validator's warnings and errors.
void ValidateObject(const std::vector<Attribute>& attributes, const Value& object,
                    bool whole_numbers, Diagnostics& diags);

// ValidateResourceTypeConfig: required attributes, whole numbers (when `whole_numbers`), the
// declared validators, the resource's check_config (each finding with its attribute's path),
// and a configured "id".
Diagnostics ValidateResourceConfig(const Resource& resource, const Value& config,
                                   bool whole_numbers);

}  // namespace schema
