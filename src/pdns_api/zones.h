// The zone endpoints: list, read, look up, create, update and delete zones. `name` is a zone
// name or ID; it goes into the path as one percent-escaped segment.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "pdns_api/client.h"
#include "pdns_api/documents.h"

namespace pdns_api {

// A zone as its refresh reads it.
struct ZoneAndApexNS {
  ZoneInfo zone;                               // its records not built
  std::optional<std::vector<Record>> apex_ns;  // see GetZoneAndApexNS
};

base::Result<std::vector<ZoneInfo>> ListZones(const Client& client);
base::Result<ZoneInfo> GetZone(const Client& client, std::string_view name,
                               ZoneRecords records = ZoneRecords::kBuild);
// The zone with its apex NS set only. `apex_ns` holds that set's records when `name` is the
// zone's name; asked by another ID, it is nullopt, for the caller to look the set up.
base::Result<ZoneAndApexNS> GetZoneAndApexNS(const Client& client, std::string_view name);
base::Result<bool> ZoneExists(const Client& client, std::string_view name);
// Sent again only where the server surely did not make the zone: a refused connection, or
// after a lookup found no zone. A zone found after a lost or unusable answer is the value.
Created<ZoneInfo> CreateZone(const Client& client, const ZoneInfo& zone);
// The zone by name or ID, without its records unless `records` builds them; nullopt on 404.
base::Result<std::optional<ZoneInfo>> LookUpZone(const Client& client, std::string_view name,
                                                 ZoneRecords records = ZoneRecords::kSkip);
base::Status UpdateZone(const Client& client, std::string_view name, const ZoneInfo& zone);
base::Status DeleteZone(const Client& client, std::string_view name);

// The endpoint of one zone, "/servers/{id}/zones/" and the zone name or ID as one
// percent-escaped path segment: no name reaches another endpoint.
std::string ZoneEndpoint(const Client& client, std::string_view zone);

// A lookup answered `status` whose `body` is no zone document ({}, null, an error document):
// "Error getting zone: NAME: the server answered 200 without a zone document[, reason: %q]",
// the reason as ShownServerText shows it.
base::Error NotAZoneDocument(std::string_view name, long status, std::string_view body,
                             std::string_view api_key);

}  // namespace pdns_api
