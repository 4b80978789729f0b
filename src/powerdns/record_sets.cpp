/*
 * Reads and changes the record sets of a zone through HTTP requests. The reads end in ListRecords,
 * which fetches the zone document and cuts it to one set when a key is given; calls that take an
 * ID split it with ParseID first and then follow the path of a name and type. The two writes each
 * send a PATCH holding a single record set, told apart by its ChangeType, and take 200 or 204 as
 * success. A transport error and an unexpected status both come back as a failed result.
 */
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/text.h"
#include "powerdns/client.h"
#include "powerdns/documents.h"

namespace powerdns {

base::Result<std::pair<std::string, std::string>> ParseID(std::string_view id) {
  std::vector<std::string> parts = base::Split(id, ":::");
  if (parts.size() != 2) return base::Fail("Unknown record ID format");
  return std::pair{std::move(parts[0]), std::move(parts[1])};
}

base::Result<std::vector<Record>> Client::ListRecords(std::string_view zone,
                                                      std::optional<RecordSetKey> only) const {
  auto response = Do("GET", only ? RecordSetEndpoint(zone, *only) : ZoneEndpoint(zone));
  if (!response) return base::Fail(response.error());
  // Only a zone document lists records: a failing server must not read as an empty zone,
  // which callers would take for a record set gone.
  if (response->status == 404) return std::vector<Record>{};
  if (response->status != 200) return base::Fail(APIError("Error getting zone: ", zone, *response));
  // The server's filter is not the client's rule (it ignores letter case, adds a final dot and
  // spells the name as asked), and a server without it answers the whole zone: the answer is
  // cut here all the same.
  return DecodeZoneRecords(std::move(response->body), only);
}

base::Result<std::vector<Record>> Client::ListRecordsInRRSet(std::string_view zone,
                                                             std::string_view name,
                                                             std::string_view type) const {
  return ListRecords(zone, RecordSetKey{name, type});
}

base::Result<std::vector<Record>> Client::ListRecordsByID(std::string_view zone,
                                                          std::string_view id) const {
  auto parts = ParseID(id);
  if (!parts) return base::Fail(parts.error());
  return ListRecordsInRRSet(zone, parts->first, parts->second);
}

base::Result<bool> Client::RecordExists(std::string_view zone, std::string_view name,
                                        std::string_view type) const {
  // A missing zone answers false here and not an error, because ListRecords turns a 404 into an
  // empty list.
  auto records = ListRecords(zone, RecordSetKey{name, type});
  if (!records) return base::Fail(records.error());
  return !records->empty();
}

base::Result<bool> Client::RecordExistsByID(std::string_view zone, std::string_view id) const {
  auto parts = ParseID(id);
  if (!parts) return base::Fail(parts.error());
  return RecordExists(zone, parts->first, parts->second);
}

base::Result<std::string> Client::ReplaceRecordSet(std::string_view zone, ResourceRecordSet rrset) const {
  // Taken before the set is moved into the request below: both the error text and the returned
  // value need it.
  const std::string id = rrset.ID();
  // Overwrites whatever change type the caller left in the set.
  rrset.ChangeType = "REPLACE";
  auto response = Do("PATCH", ZoneEndpoint(zone), Encode(ZonePatchRequest{{std::move(rrset)}}));
  if (!response) return base::Fail(response.error());
  if (response->status != 200 && response->status != 204) {
    return base::Fail(APIError("Error creating record set: ", id, *response));
  }
  return id;
}

base::Status Client::DeleteRecordSet(std::string_view zone, std::string_view name,
                                     std::string_view type) const {
  // A deletion names the set by name and type alone; its records stay empty.
  ResourceRecordSet rrset;
  rrset.Name = name;
  rrset.Type = type;
  rrset.ChangeType = "DELETE";
  auto response = Do("PATCH", ZoneEndpoint(zone), Encode(ZonePatchRequest{{std::move(rrset)}}));
  if (!response) return base::Fail(response.error());
  if (response->status != 200 && response->status != 204) {
    return base::Fail(
        APIError("Error deleting record: ", absl::StrFormat("%s %s", name, type), *response));
  }
  return base::Ok();
}

base::Status Client::DeleteRecordSetByID(std::string_view zone, std::string_view id) const {
  auto parts = ParseID(id);
  if (!parts) return base::Fail(parts.error());
  return DeleteRecordSet(zone, parts->first, parts->second);
}

}  // namespace powerdns
