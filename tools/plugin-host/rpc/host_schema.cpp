/*
 * Turns the plugin's protobuf schema into the host's own types. SchemaFromResponse walks the
 * provider and the resources, BlockFromSchema builds each block, and AttributesOf flattens
 * attributes and nested blocks into one list, parsing each attribute's JSON type on the way. The
 * first type or nesting that is not supported ends the conversion with an error that names its
 * place.
 */
#include "rpc/host_schema.h"

#include <simdjson.h>

#include "json/json_value.h"
#include "protocol/dynamic_value.h"

namespace plugin_host {
namespace {

// Keeps the order of the list, and takes only name and type; flags such as required do not enter
// the object type.
schema::Type ObjectTypeOf(const std::vector<AttributeInfo>& attributes) {
  schema::Type::Attributes attrs;
  attrs.reserve(attributes.size());
  for (const auto& a : attributes) attrs.emplace_back(a.name, a.type);
  return schema::Type::Object(std::move(attrs));
}

// Recurses from the outside in: ["set",["object",{"a":"string"}]] reads "set", then "object", then
// "string", and the types are put together on the way back. An error at any depth is returned
// unchanged.
base::Result<schema::Type> TypeFromElement(simdjson::dom::element e) {
  using simdjson::dom::element_type;
  if (e.type() == element_type::STRING) {
    std::string_view name = e.get_string().value_unsafe();
    if (name == "string") return schema::Type::String();
    if (name == "number") return schema::Type::Number();
    if (name == "bool") return schema::Type::Bool();
    return base::Fail(absl::StrFormat("unsupported attribute type \"%s\"", name));
  }
  if (e.type() != element_type::ARRAY) return base::Fail("an attribute type is malformed");
  simdjson::dom::array parts = e.get_array().value_unsafe();
  // The size check comes first because the second part is read below without a check of its own.
  if (parts.size() != 2 || parts.at(0).type() != element_type::STRING) {
    return base::Fail("an attribute type is malformed");
  }
  std::string_view kind = parts.at(0).get_string().value_unsafe();
  simdjson::dom::element inner = parts.at(1).value_unsafe();
  if (kind == "set" || kind == "list") {
    auto element = TypeFromElement(inner);
    if (!element) return element;
    return kind == "set" ? schema::Type::Set(*element) : schema::Type::List(*element);
  }
  // An "object" whose second part is not a JSON object falls through to the unsupported type
  // error.
  if (kind == "object" && inner.type() == element_type::OBJECT) {
    schema::Type::Attributes attrs;
    for (auto [name, t] : ObjectOf(inner)) {
      auto type = TypeFromElement(t);
      if (!type) return type;
      // The name is a view into the parser's memory, so it is copied into the type, which outlives
      // the parser.
      attrs.emplace_back(std::string(name), *type);
    }
    return schema::Type::Object(std::move(attrs));
  }
  return base::Fail(absl::StrFormat("unsupported attribute type \"%s\"", kind));
}

// The attributes of a block, then its nested blocks as attributes whose values are sets of
// objects (the only nesting the plugin declares).
base::Result<std::vector<AttributeInfo>> AttributesOf(const vnplugin5::Schema::Block& block,
                                                      const std::string& what) {
  std::vector<AttributeInfo> out;
  for (const auto& a : block.attributes()) {
    auto type = TypeFromJson(a.type());
    if (!type) {
      return base::Fail(
          absl::StrFormat("%s attribute %s: %s", what, a.name(), type.error().message()));
    }
    // The plugin's own JSON text of the type is kept beside the parsed type; for nested blocks,
    // which come without one, it is generated below.
    out.push_back({a.name(), *type, a.type(), a.required(), a.optional(), a.computed(),
                   a.sensitive(), a.description()});
  }
  for (const auto& nested : block.block_types()) {
    if (nested.nesting() != vnplugin5::Schema::NestedBlock::SET) {
      return base::Fail(
          absl::StrFormat("%s block %s: only nested blocks of SET nesting are supported", what,
                          nested.type_name()));
    }
    // The growing prefix gives errors the full path, for example "the provider block a attribute
    // b: ...".
    auto elements = AttributesOf(nested.block(), what + " block " + nested.type_name());
    if (!elements) return elements;
    // The type must be built before the elements are moved into the entry below.
    const schema::Type type = schema::Type::Set(ObjectTypeOf(*elements));
    // A block with min_items of 1 or more is required, one with 0 is optional. Computed and
    // sensitive stay false on the block itself; its elements carry their own flags.
    out.push_back({.name = nested.type_name(),
                   .type = type,
                   .type_json = protocol::TypeJson(type),
                   .required = nested.min_items() > 0,
                   .optional = nested.min_items() == 0,
                   .description = {},
                   .elements = *std::move(elements)});
  }
  return out;
}

base::Result<BlockInfo> BlockFromSchema(const vnplugin5::Schema& s, const std::string& what) {
  auto attributes = AttributesOf(s.block(), what);
  if (!attributes) return base::Fail(attributes.error());
  BlockInfo block;
  block.version = s.version();
  // Derived from the attributes, so it has to come before they are moved away on the next line.
  block.type = ObjectTypeOf(*attributes);
  block.attributes = *std::move(attributes);
  return block;
}

}  // namespace

// A linear search over the top level only: attributes inside a nested block are found through that
// block's elements. The pointer is into the vector and lasts until the vector changes. Null means
// there is no such name.
const AttributeInfo* BlockInfo::Find(std::string_view name) const {
  for (const auto& a : attributes) {
    if (a.name == name) return &a;
  }
  return nullptr;
}

// The map's transparent comparison lets a string_view be looked up without making a string. The
// result points into the map, so it must not outlive this HostSchema; an unknown type gives null.
const BlockInfo* HostSchema::Resource(std::string_view type_name) const {
  auto it = resources.find(type_name);
  return it == resources.end() ? nullptr : &it->second;
}

// The names come out sorted because the map is ordered.
std::string HostSchema::ResourceNames() const {
  std::string names;
  for (const auto& [name, block] : resources) {
    names += names.empty() ? "" : ", ";
    names += name;
  }
  return names.empty() ? "none" : names;
}

base::Result<schema::Type> TypeFromJson(std::string_view json) {
  // The element refers to memory the parser owns, so the parser has to live until TypeFromElement
  // has built its result.
  simdjson::dom::parser parser;
  simdjson::dom::element e;
  if (parser.parse(simdjson::padded_string(json)).get(e) != simdjson::SUCCESS) {
    return base::Fail("an attribute type is not JSON");
  }
  return TypeFromElement(e);
}

base::Result<HostSchema> SchemaFromResponse(
    const vnplugin5::GetProviderSchema::Response& response) {
  HostSchema schema;
  auto provider = BlockFromSchema(response.provider(), "the provider");
  if (!provider) return base::Fail(provider.error());
  schema.provider = std::move(*provider);
  // Protobuf maps iterate in no fixed order. With several bad schemas, which one is reported can
  // therefore differ from run to run.
  for (const auto& [name, s] : response.resource_schemas()) {
    auto block = BlockFromSchema(s, name);
    if (!block) return base::Fail(block.error());
    schema.resources.emplace(name, std::move(*block));
  }
  return schema;
}

}  // namespace plugin_host
