// The JSON documents exchanged with the PowerDNS API, their writers and readers.
//
// Reading follows one rule for every document: the first JSON value of the body is read and
// what follows is ignored; a member matches the field whose JSON name equals it exactly, else
// without regard to letter case; undeclared members are ignored; missing or null members leave
// the field empty; a member of the wrong JSON type (or a "ttl"/"serial" that is not a whole
// int64) fails with the decoder's error ("json: ..."); a body that is null leaves every field
// empty. Bytes outside valid UTF-8, and \u escapes of unpaired surrogates, read as U+FFFD.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace pdns_api {

struct Record {
  std::string Name;       // "name"
  std::string Type;       // "type"
  std::string Content;    // "content"
  int64_t TTL = 0;        // "ttl"
  bool Disabled = false;  // "disabled"
  bool SetPtr = false;    // "set-ptr"

  // The record-set ID: Name + ":::" + Type.
  std::string ID() const;
};

// A comment on a record set: the server keeps comments per set, apart from its records.
struct Comment {
  std::string Content = {};  // "content"
  std::string Account = {};  // "account", which the server requires in a change ("" is taken)
  // "modified_at", written only when not 0: the server then stamps the time of the change.
  int64_t ModifiedAt = 0;
};

struct ResourceRecordSet {
  std::string Name;             // "name"
  std::string Type;             // "type"
  std::string ChangeType;       // "changetype"
  int64_t TTL = 0;              // "ttl"
  std::vector<Record> Records;  // "records", written only when not empty
  // "comments", written only when set: a REPLACE without them keeps the set's comments; one
  // with them and without records changes the comments alone (tried on 4.7, 4.9 and 5.1).
  std::optional<std::vector<Comment>> Comments = {};

  std::string ID() const;
};

struct ZoneInfo {
  std::string ID;    // "id"
  std::string Name;  // "name"
  std::string URL;   // "url"
  std::string Kind;  // "kind"
  // "dnssec", written only when set: the server applies a false it is sent by deleting every
  // key of the zone.
  std::optional<bool> DNSSec;
  int64_t Serial = 0;                                 // "serial"
  std::vector<Record> Records;                        // "records", only when not empty
  std::vector<ResourceRecordSet> ResourceRecordSets;  // "rrsets", only when not empty
  std::string Account;                                // "account"
  std::vector<std::string> Nameservers;               // "nameservers", only when not empty
  std::vector<std::string> Masters;                   // "masters", only when not empty
  // "soa_edit_api", written only when set: a zone created without it gets the server's
  // default (DEFAULT, a serial that moves), where "" keeps serial 0 for ever.
  std::optional<std::string> SoaEditAPI;
  std::optional<std::string> Nsec3Param;  // "nsec3param", only when set
  std::optional<bool> Nsec3Narrow;        // "nsec3narrow", only when set
  // Written only when set, so that a change of other members leaves them as they are.
  std::optional<std::string> Catalog;                        // "catalog"
  std::optional<std::vector<std::string>> MasterTSIGKeyIDs;  // "master_tsig_key_ids"
  std::optional<std::vector<std::string>> SlaveTSIGKeyIDs;   // "slave_tsig_key_ids"
  std::optional<bool> APIRectify;                            // "api_rectify"
};

struct ZonePatchRequest {
  std::vector<ResourceRecordSet> RecordSets;  // "rrsets", always written
};

// The server's error document {"error": text}.
struct ErrorResponse {
  std::string ErrorMsg;  // "error"
};

// The server document of GET /servers/localhost.
struct ServerInfo {
  std::string ConfigURL, DaemonType, ID, Type, URL, Version, ZonesURL;
};

// One entry of GET /servers/localhost/search-data: a record (with its disabled flag, which
// 4.7 and 4.9 leave out of a filtered zone GET), a zone or a comment.
struct SearchResult {
  std::string ObjectType;  // "object_type": "record", "zone" or "comment"
  std::string Name;        // "name"
  std::string Type;        // "type"
  std::string Content;     // "content"
  std::string Zone;        // "zone"
  std::string ZoneID;      // "zone_id"
  int64_t TTL = 0;         // "ttl"
  bool Disabled = false;   // "disabled"
};

// Compact JSON in table order (see json_write.h for the escaping).
std::string Encode(const ZoneInfo& zone);
std::string Encode(const Record& record);
std::string Encode(const ResourceRecordSet& rrset);
std::string Encode(const ZonePatchRequest& patch);

base::Result<ZoneInfo> DecodeZoneInfo(std::string_view body);
// With kSkip, "records" and "rrsets" are read and judged as ever but not built (left empty): the
// zone's own members without the cost of a large zone's records. Reads the body in place: hand
// it over with std::move.
enum class ZoneRecords { kBuild, kSkip };
base::Result<ZoneInfo> DecodeZoneInfo(std::string body, ZoneRecords records);
// The same of a body the caller reads again: read where it lies, and left as it was.
base::Result<ZoneInfo> DecodeZoneInfoInPlace(std::string& body, ZoneRecords records);
base::Result<std::vector<ZoneInfo>> DecodeZoneInfoList(std::string_view body);
base::Result<ErrorResponse> DecodeErrorResponse(std::string_view body);
base::Result<ServerInfo> DecodeServerInfo(std::string_view body);
base::Result<std::vector<SearchResult>> DecodeSearchResults(std::string_view body);

// One record set's owner name and type.
struct RecordSetKey {
  std::string_view name, type;
};

// Whether the server's set `name`/`type` is the set `key` names. Owner names match as DNS
// matches them, ASCII letter case ignored (RFC 4343): the server stores "Upper.x." as
// "upper.x."; types too ("a" is stored "A"). The final dot still counts.
bool MatchesRecordSet(const RecordSetKey& key, std::string_view name, std::string_view type);

// The listing of a zone document: its "records" as decoded, then for each rrset each nested
// record with the set's name, type, TTL and disabled flag, set-ptr false. Decodes straight from
// the body without building the whole ZoneInfo (every lookup reads a whole zone), and reads
// the body in place: hand it over with std::move. With `only`, just the records of that set
// are listed; the whole document is read and judged all the same. `zone_name`, when given,
// receives the document's "name" (empty for a body that names no zone: {}, null, ...);
// `has_records`, when given, whether it held "rrsets" or "records" as a list (not missing, not
// null). `commented`, when given, receives each set listed (or `only`) that has comments, with
// its name, type and comments but no records: a set may hold comments and no record.
base::Result<std::vector<Record>> DecodeZoneRecords(
    std::string body, std::optional<RecordSetKey> only = std::nullopt,
    std::string* zone_name = nullptr, bool* has_records = nullptr,
    std::vector<ResourceRecordSet>* commented = nullptr);

// What a lookup of record sets lists: the records (each with its set's name, type and TTL) and
// the sets with comments (as DecodeZoneRecords gives them).
struct Listing {
  std::vector<Record> records = {};
  std::vector<ResourceRecordSet> commented = {};
};

}  // namespace pdns_api
