// plugin-host's reading of JSON files: any bytes give values or an error, never a crash, with
// and without a type to read against.
#include <simdjson.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "json/json_value.h"
#include "powerdns/provider.h"
#include "schema/json_value.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const schema::Provider provider = powerdns::Provider();
  static const schema::Type types[] = {
      provider.ConfigType(),
      provider.resources.at("powerdns_zone").ObjectType(),
      provider.resources.at("powerdns_record").ObjectType(),
  };
  if (size == 0) return 0;
  // The first byte picks the type, so one corpus covers all three.
  const schema::Type& type = types[data[0] % 3];
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  const simdjson::padded_string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (parser.parse(text).get(root) != simdjson::SUCCESS) return 0;
  (void)plugin_host::ValueFromJson(root, type, plugin_host::JsonPlace());
  std::string out;
  plugin_host::AppendJson(out, schema::UntypedValueFromJson(root), 2);
  return 0;
}
