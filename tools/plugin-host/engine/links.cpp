/*
 * Turns an object's linking attribute into a normalized key, so that a record and its zone match
 * by plain string equality.
 */
#include "engine/links.h"

#include "pdns_api/dns_name.h"

namespace plugin_host {

std::string LinkKey(const schema::Value& object, std::string_view attribute) {
  if (object.kind() != schema::Value::Kind::kObject) return "";
  schema::Value v = object.Get(attribute);
  if (v.kind() != schema::Value::Kind::kString) return "";
  return pdns_api::DnsNameKey(v.str(), pdns_api::FinalDot::kIgnored);
}

}  // namespace plugin_host
