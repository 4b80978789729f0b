// Stored states handed to UpgradeResourceState: JSON text and the flat form ("key=value" lines
// here), against both resources. A state that upgrades must be a value of the object type.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "base/text.h"
#include "powerdns/provider.h"
#include "protocol/dynamic_value.h"
#include "schema/state_upgrade.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const schema::Provider provider = powerdns::Provider();
  static const schema::Resource* resources[] = {&provider.resources.at("powerdns_zone"),
                                                &provider.resources.at("powerdns_record")};
  if (size < 2) return 0;
  const schema::Resource& resource = *resources[data[0] & 1];
  std::string_view input(reinterpret_cast<const char*>(data) + 2, size - 2);
  const schema::Type type = resource.ObjectType();
  auto check = [&](const std::expected<schema::Value, schema::Diagnostic>& state) {
    if (!state) return;
    auto decoded = protocol::DecodeMsgpack(protocol::EncodeMsgpack(*state, type), type);
    if (!decoded) std::abort();
  };
  if (data[1] & 1) {
    std::map<std::string, std::string> flat;
    for (const std::string& line : base::Split(input, "\n")) {
      size_t eq = line.find('=');
      if (eq != std::string::npos) flat[line.substr(0, eq)] = line.substr(eq + 1);
    }
    check(schema::UpgradeFlatmapState(resource, flat));
  } else {
    check(schema::UpgradeJsonState(resource, input));
  }
  return 0;
}
