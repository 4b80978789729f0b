/*
 * Derives wire types from attribute declarations and finds declarations by name. WireType and
 * ElementType call each other, so sets of objects nest as deep as the declaration does, and
 * WireAttributes applies WireType to a whole attribute list for resources and providers. Two
 * factories make ready callbacks: a default read from the environment and an importer that passes
 * its data through.
 */
#include "schema/declarations.h"

#include <algorithm>
#include <cstdlib>

#include "schema/resource_data.h"

namespace schema {

DefaultFunc EnvDefault(std::string variable, Value fixed) {
  return [variable = std::move(variable), fixed = std::move(fixed)]() -> base::Result<Value> {
    // Read afresh each call: the schema answer depends on the environment at that moment.
    const char* text = std::getenv(variable.c_str());
    // The text is returned as a string whatever the attribute's type; for a kInt attribute "300"
    // becomes a number only in ConvertValue.
    if (text != nullptr && *text != '\0') return Value::String(text);
    return fixed;
  };
}

Type WireType(const Attribute& attribute) {
  switch (attribute.type) {
    case ValueType::kString:
      return Type::String();
    case ValueType::kInt:
      return Type::Number();
    case ValueType::kBool:
      return Type::Bool();
    case ValueType::kStringSet:
      return Type::Set(Type::String());
    case ValueType::kObjectSet:
      return Type::Set(ElementType(attribute));
  }
  return Type::String();
}

Type ElementType(const Attribute& set) {
  Type::Attributes attrs;
  attrs.reserve(set.elements.size());
  for (const auto& a : set.elements) attrs.emplace_back(a.name, WireType(a));
  return Type::Object(std::move(attrs));
}

ImportFunc ImportPassthrough() {
  return [](ResourceData& data, const Meta&) -> base::Result<std::vector<ResourceData>> {
    return std::vector<ResourceData>{data};
  };
}

namespace {

// The result points into the vector, so it is valid only while the vector lives and is not
// resized. If a name occurs twice, the first one wins.
const Attribute* FindAttribute(const std::vector<Attribute>& attributes, std::string_view name) {
  for (const auto& a : attributes) {
    if (a.name == name) return &a;
  }
  return nullptr;
}

Type::Attributes WireAttributes(const std::vector<Attribute>& attributes) {
  Type::Attributes out;
  // The extra slot is for the "id" that Resource::ObjectType appends.
  out.reserve(attributes.size() + 1);
  for (const auto& a : attributes) out.emplace_back(a.name, WireType(a));
  return out;
}

}  // namespace

const Attribute* Resource::Find(std::string_view name) const {
  return FindAttribute(attributes, name);
}

// The "id" exists only in this type: Resource::Find searches the declared attributes and does not
// know the appended one.
Type Resource::ObjectType() const {
  Type::Attributes attrs = WireAttributes(attributes);
  attrs.emplace_back("id", Type::String());
  return Type::Object(std::move(attrs));
}

const Attribute* Provider::Find(std::string_view name) const {
  return FindAttribute(attributes, name);
}

Type Provider::ConfigType() const { return Type::Object(WireAttributes(attributes)); }

// Sorts pointers, not copies, so the declared order stays untouched and `attributes` must outlive
// the result.
std::vector<const Attribute*> SortedByName(const std::vector<Attribute>& attributes) {
  std::vector<const Attribute*> out;
  out.reserve(attributes.size());
  for (const auto& a : attributes) out.push_back(&a);
  std::sort(out.begin(), out.end(),
            [](const Attribute* a, const Attribute* b) { return a->name < b->name; });
  return out;
}

}  // namespace schema
