// What plugin-host knows of the plugin it drives, kept here and nowhere else: its executable,
// its launch cookie, its resource types and how they refer to each other, and how to list a
// zone on the server for adopt.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "pdns_api/documents.h"
#include "schema/value.h"

namespace plugin_host::provider {

inline constexpr std::string_view kExecutable = "varnel-provider-powerdns";

// The host's half of the launch cookie: the plugin refuses to start without it.
inline constexpr std::string_view kCookieKey = "VN_PLUGIN_MAGIC_COOKIE";
inline constexpr std::string_view kCookieValue =
    "18d2ecbb8623bbf0d71ed6f2b58c170139b20cc8c576c598cbcd0306d4b22778";

inline constexpr std::string_view kZoneType = "powerdns_zone";
inline constexpr std::string_view kRecordType = "powerdns_record";
inline constexpr std::string_view kZoneRecordsType = "powerdns_zone_records";
inline constexpr std::string_view kCryptokeyType = "powerdns_cryptokey";

// One resource attribute naming another resource: a record set, key or metadata kind lives in
// the zone its `zone` attribute names; a member zone names its catalog zone.
struct Link {
  std::string_view type, attribute;                // the dependent: powerdns_record.zone
  std::string_view target_type, target_attribute;  // what it names: powerdns_zone.name
};
inline constexpr Link kLinks[] = {{kRecordType, "zone", kZoneType, "name"},
                                  {kZoneRecordsType, "zone", kZoneType, "name"},
                                  {kCryptokeyType, "zone", kZoneType, "name"},
                                  {"powerdns_zone_metadata", "zone", kZoneType, "name"},
                                  {kZoneType, "catalog", kZoneType, "name"}};

// Which object on the server `object` of `type` is, as a text equal for two addresses that
// manage the same one (a zone by its name; a record set by zone, name and type; DNS names
// without letter case or final dot); empty for a type without one.
std::string RemoteKey(std::string_view type, const schema::Value& object);

// The zone document with its record sets, straight from the server named by the prepared
// provider configuration; the client's log lines go to `log`.
base::Result<pdns_api::ZoneInfo> ListZone(const schema::Value& prepared, const std::string& zone,
                                          const std::function<void(std::string_view)>& log);

}  // namespace plugin_host::provider
