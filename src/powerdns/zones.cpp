#include <string>
#include <string_view>
#include <vector>

#include "base/url.h"
#include "powerdns/client.h"
#include "powerdns/dns_name.h"
#include "powerdns/documents.h"

namespace powerdns {

std::string ZoneEndpoint(std::string_view zone) {
  // A name is one path segment whatever it holds; "." (the root zone) and ".." would otherwise
  // read as dot segments and address the zone collection or the server.
  std::string segment = zone == "."    ? "%2E"
                        : zone == ".." ? "%2E%2E"
                                       : base::EscapePathSegment(zone);
  return "/servers/localhost/zones/" + segment;
}

std::string RecordSetEndpoint(std::string_view zone, RecordSetKey set) {
  // A name the server cannot parse gets 500; it holds no set, so the zone is asked for without
  // its sets, which keeps the answer to a missing or failing zone.
  if (!ServerParsesName(set.name)) return ZoneEndpoint(zone) + "?rrsets=false";
  return ZoneEndpoint(zone) + "?rrset_name=" + base::EscapeQueryValue(set.name) +
         "&rrset_type=" + base::EscapeQueryValue(set.type);
}

base::Result<std::vector<ZoneInfo>> Client::ListZones() const {
  auto response = Do("GET", "/servers/localhost/zones");
  if (!response) return base::Fail(response.error());
  return DecodeZoneInfoList(response->body);
}

base::Result<ZoneInfo> Client::GetZone(std::string_view name, ZoneRecords records) const {
  auto response = Do("GET", ZoneEndpoint(name));
  if (!response) return base::Fail(response.error());
  if (response->status != 200) return base::Fail(APIError("Error getting zone: ", name, *response));
  return DecodeZoneInfo(std::move(response->body), records);
}

base::Result<ZoneAndApexNS> Client::GetZoneAndApexNS(std::string_view name) const {
  auto response = Do("GET", RecordSetEndpoint(name, {name, "NS"}));
  if (!response) return base::Fail(response.error());
  if (response->status != 200) return base::Fail(APIError("Error getting zone: ", name, *response));
  // Its records are no part of a zone's state: they are read and judged, not built.
  auto zone = DecodeZoneInfo(response->body, ZoneRecords::kSkip);
  if (!zone) return base::Fail(zone.error());
  ZoneAndApexNS out{.zone = std::move(*zone), .apex_ns = std::nullopt};
  // The apex was asked for by the name the zone was asked for, which an ID is not.
  if (out.zone.Name == name) {
    auto ns = DecodeZoneRecords(std::move(response->body), RecordSetKey{out.zone.Name, "NS"});
    if (!ns) return base::Fail(ns.error());
    out.apex_ns = std::move(*ns);
  }
  return out;
}

base::Result<bool> Client::ZoneExists(std::string_view name) const {
  // Only the status counts: the zone's sets are not asked for.
  auto response = Do("GET", ZoneEndpoint(name) + "?rrsets=false");
  if (!response) return base::Fail(response.error());
  if (response->status == 200) return true;
  if (response->status == 404) return false;
  return base::Fail(APIError("Error getting zone: ", name, *response));
}

base::Result<ZoneInfo> Client::CreateZone(const ZoneInfo& zone) const {
  auto response = Do("POST", "/servers/localhost/zones", Encode(zone));
  if (!response) return base::Fail(response.error());
  if (response->status != 201) {
    return base::Fail(APIError("Error creating zone: ", zone.Name, *response));
  }
  return DecodeZoneInfo(response->body);
}

base::Status Client::UpdateZone(std::string_view name, const ZoneInfo& zone) const {
  auto response = Do("PUT", ZoneEndpoint(name), Encode(zone));
  if (!response) return base::Fail(response.error());
  if (response->status != 204) {
    return base::Fail(APIError("Error updating zone: ", name, *response));
  }
  return base::Ok();
}

base::Status Client::DeleteZone(std::string_view name) const {
  auto response = Do("DELETE", ZoneEndpoint(name));
  if (!response) return base::Fail(response.error());
  if (response->status != 204) {
    return base::Fail(APIError("Error deleting zone: ", name, *response));
  }
  return base::Ok();
}

}  // namespace powerdns
