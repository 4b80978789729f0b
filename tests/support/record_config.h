// A powerdns_record object of a plugin-host configuration, for the checks that plan runs over
// the configured objects: zone, name and type, each null when not given.
//
//   ResourceConfig r = support::RecordConfig("powerdns_record.www", "example.com.",
//                                            "www.example.com.", "A");
#pragma once

#include <string>
#include <utility>

#include "engine/config_file.h"
#include "schema/value.h"

namespace support {

inline plugin_host::ResourceConfig RecordConfig(std::string address, const char* zone,
                                                const char* name, const char* type) {
  auto text = [](const char* s) {
    return s == nullptr ? schema::Value::Null() : schema::Value::String(s);
  };
  return {
      std::move(address), "powerdns_record",
      schema::Value::Object({{"name", text(name)}, {"type", text(type)}, {"zone", text(zone)}})};
}

}  // namespace support
