// msgpack dynamic values against the provider's three object types. A value that decodes must
// encode and decode again to an equal value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "powerdns/provider.h"
#include "protocol/dynamic_value.h"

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
  std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  auto value = protocol::DecodeMsgpack(bytes, type);
  if (!value) return 0;
  auto again = protocol::DecodeMsgpack(protocol::EncodeMsgpack(*value, type), type);
  if (!again || !(*again == *value)) std::abort();
  return 0;
}
