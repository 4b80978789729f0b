/*
 * Builds the key that tells whether two addresses manage one server object, and fetches a zone
 * with a client configured from the prepared provider values.
 */
#include "engine/provider.h"

#include "base/log.h"
#include "engine/links.h"
#include "pdns_api/zones.h"
#include "powerdns/config.h"

namespace plugin_host::provider {
namespace {

// A null, unknown or otherwise non-string attribute reads as the empty string.
std::string StringOf(const schema::Value& object, std::string_view name) {
  schema::Value v = object.Get(name);
  return v.kind() == schema::Value::Kind::kString ? v.str() : "";
}

}  // namespace

std::string RemoteKey(std::string_view type, const schema::Value& object) {
  if (type == kZoneType) return LinkKey(object, "name");
  if (type == kZoneRecordsType) return LinkKey(object, "zone");
  if (type == kRecordType) {
    return LinkKey(object, "zone") + " " + LinkKey(object, "name") + " " + StringOf(object, "type");
  }
  return "";
}

base::Result<pdns_api::ZoneInfo> ListZone(const schema::Value& prepared, const std::string& zone,
                                          const std::function<void(std::string_view)>& log) {
  powerdns::Config config;
  config.ServerURL = StringOf(prepared, "server_url");
  config.APIKey = StringOf(prepared, "api_key");
  config.CACertificate = StringOf(prepared, "ca_certificate");
  schema::Value insecure = prepared.Get("insecure_https");
  // Only a known true turns this on; null and unknown count as false.
  config.InsecureHTTPS = insecure.kind() == schema::Value::Kind::kBool && insecure.boolean();
  // Must stay in scope until GetZone has returned, so that lines logged during the request reach
  // the callback as well as those from building the client.
  base::ScopedLogCapture capture([&](std::string_view line) {
    std::string_view text = line;
    while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    log(text);
  });
  auto client = config.Client();
  if (!client) return base::Fail(client.error());
  return pdns_api::GetZone(**client, zone);
}

}  // namespace plugin_host::provider
