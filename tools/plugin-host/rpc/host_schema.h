// The plugin's schema as GetSchema answers it, turned into the types plugin-host checks
// configuration against and encodes values with.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "schema/value.h"
#include "vnplugin5.pb.h"

namespace plugin_host {

struct AttributeInfo {
  std::string name;
  schema::Type type = schema::Type::String();
  std::string type_json;
  bool required = false;
  bool optional = false;
  bool computed = false;
  bool sensitive = false;
  std::string description;
  // A nested block (SET nesting), whose value is a set of objects: the attributes of each
  // element. Empty for every other attribute.
  std::vector<AttributeInfo> elements = {};
};

struct BlockInfo {
  int64_t version = 0;
  std::vector<AttributeInfo> attributes;  // as the plugin lists them
  schema::Type type = schema::Type::Object({});

  const AttributeInfo* Find(std::string_view name) const;
};

struct HostSchema {
  BlockInfo provider;
  std::map<std::string, BlockInfo, std::less<>> resources;

  const BlockInfo* Resource(std::string_view type_name) const;
  // "powerdns_record, powerdns_zone", or "none"
  std::string ResourceNames() const;
};

// Reads an attribute type's JSON text: "string", "number", "bool", ["set",T], ["list",T],
// ["object",{...}].
base::Result<schema::Type> TypeFromJson(std::string_view json);

base::Result<HostSchema> SchemaFromResponse(const vnplugin5::GetProviderSchema::Response& response);

}  // namespace plugin_host
