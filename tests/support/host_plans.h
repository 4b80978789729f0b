// Plans without a plugin, for plugin-host's tests: a record type with a sensitive set, its
// objects and changes.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/plan.h"

namespace support {

// powerdns_record with id, name, records (a set), secrets (a sensitive set), ttl and zone.
inline plugin_host::HostSchema RecordSchema() {
  plugin_host::BlockInfo block;
  for (std::string_view name : {"id", "name", "records", "secrets", "ttl", "zone"}) {
    plugin_host::AttributeInfo a;
    a.name = name;
    a.type = name == "ttl"                            ? schema::Type::Number()
             : name == "records" || name == "secrets" ? schema::Type::Set(schema::Type::String())
                                                      : schema::Type::String();
    a.sensitive = name == "secrets";
    block.attributes.push_back(a);
  }
  plugin_host::HostSchema schema;
  schema.resources.emplace("powerdns_record", block);
  return schema;
}

inline schema::Value Strings(std::vector<std::string> texts) {
  return schema::Value::Set(schema::Value::Strings(texts));
}

// A record set NAME A of example.com.
inline schema::Value Record(const std::string& name, schema::Value records, int64_t ttl = 300) {
  return schema::Value::Object({{"id", schema::Value::String(name + ":::A")},
                                {"name", schema::Value::String(name)},
                                {"records", std::move(records)},
                                {"ttl", schema::Value::Int(ttl)},
                                {"zone", schema::Value::String("example.com.")}});
}

inline plugin_host::Change Changed(plugin_host::Action action, const std::string& address,
                                   schema::Value prior, schema::Value planned,
                                   std::vector<std::string> forces = {}) {
  plugin_host::Change c;
  c.address = address;
  c.type = "powerdns_record";
  c.action = action;
  c.prior = std::move(prior);
  c.planned = std::move(planned);
  c.forces_replacement = std::move(forces);
  return c;
}

}  // namespace support
