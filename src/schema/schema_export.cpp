/*
 * Turns the declared attributes of a provider or a resource into the list that is announced for
 * it. Both entry points share one recursive conversion, which walks the declarations in name order
 * and descends into nested object sets. The resource variant then adds "id" at its sorted place,
 * so callers get one ordered list.
 */
#include "schema/schema_export.h"

#include <algorithm>
#include <utility>

namespace schema {

namespace {

std::vector<SchemaAttribute> SchemaAttributes(const std::vector<Attribute>& attributes) {
  std::vector<SchemaAttribute> out;
  // The spare slot is for the "id" that ResourceSchema inserts.
  out.reserve(attributes.size() + 1);
  for (const Attribute* a : SortedByName(attributes)) {
    SchemaAttribute s{.name = a->name,
                      .type = WireType(*a),
                      .description = a->description,
                      .required = a->required,
                      .optional = !a->required && a->optional,
                      .computed = a->computed,
                      .sensitive = a->sensitive};
    if (a->type == ValueType::kObjectSet) {
      s.nested_block = true;
      s.block = SchemaAttributes(a->elements);
    }
    // Only a default that yields null leaves the attribute required. A failing default makes it
    // optional too, and validateAttributes reports a failing default when it meets the missing
    // value.
    if (a->required && a->default_func) {
      auto def = a->default_func();
      if (!def || !def->is_null()) {
        s.required = false;
        s.optional = true;
      }
    }
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace

std::vector<SchemaAttribute> ProviderSchema(const Provider& provider) {
  return SchemaAttributes(provider.attributes);
}

std::vector<SchemaAttribute> ResourceSchema(const Resource& resource) {
  std::vector<SchemaAttribute> out = SchemaAttributes(resource.attributes);
  SchemaAttribute id{
      .name = "id", .type = Type::String(), .description = "", .optional = true, .computed = true};
  auto at =
      std::lower_bound(out.begin(), out.end(), id.name,
                       [](const SchemaAttribute& s, const std::string& n) { return s.name < n; });
  out.insert(at, std::move(id));
  return out;
}

}  // namespace schema
