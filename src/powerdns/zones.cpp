#include <string>
#include <string_view>
#include <vector>

#include "base/url.h"
#include "powerdns/client.h"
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

base::Result<bool> Client::ZoneExists(std::string_view name) const {
  auto response = Do("GET", ZoneEndpoint(name));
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
