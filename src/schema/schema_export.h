// The attributes GetSchema declares for the provider and for each resource.
#pragma once

#include <string>
#include <vector>

#include "schema/declarations.h"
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
  bool sensitive = false;
  // A set of nested objects (kObjectSet): declared as a nested block of SET nesting whose
  // attributes are `block`, in name order; required then means at least one element.
  bool nested_block = false;
  std::vector<SchemaAttribute> block = {};
};

// Attributes in ascending byte order of their names. A required attribute whose default yields
// a value (or fails) right now is declared optional.
std::vector<SchemaAttribute> ProviderSchema(const Provider& provider);
// As above, plus the optional, computed string "id".
std::vector<SchemaAttribute> ResourceSchema(const Resource& resource);

}  // namespace schema
