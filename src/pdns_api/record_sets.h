// The record-set endpoints: a set read from its zone's document, written and deleted by a PATCH
// of the zone. A record-set ID is "name:::type".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "pdns_api/client.h"
#include "pdns_api/documents.h"

namespace pdns_api {

// ListRecords without `only` reads the whole zone document; every lookup of one set asks the
// server for that set and still cuts the answer to it by `only`, matched by MatchesRecordSet
// (letter case ignored). Disabled records are listed too (Disabled true): on servers before
// 5.0, whose filtered GET leaves them out, found by the server's search first (or, where that
// cannot tell, by reading the whole zone).
base::Result<std::vector<Record>> ListRecords(const Client& client, std::string_view zone,
                                              std::optional<RecordSetKey> only = std::nullopt);
// The records and comments of one set, looked up as ListRecords looks it up.
base::Result<Listing> ListRecordSet(const Client& client, std::string_view zone, RecordSetKey set);
base::Result<std::vector<Record>> ListRecordsInRRSet(const Client& client, std::string_view zone,
                                                     std::string_view name, std::string_view type);
base::Result<std::vector<Record>> ListRecordsByID(const Client& client, std::string_view zone,
                                                  std::string_view id);
base::Result<bool> RecordExists(const Client& client, std::string_view zone, std::string_view name,
                                std::string_view type);
base::Result<bool> RecordExistsByID(const Client& client, std::string_view zone,
                                    std::string_view id);
// Returns the record-set ID. `rrset` is taken by value: the caller's copy is never changed.
base::Result<std::string> ReplaceRecordSet(const Client& client, std::string_view zone,
                                           ResourceRecordSet rrset);
// ReplaceRecordSet for a new object: when the answer is lost after the request went out,
// a set found on the server afterwards is kept (its ID the value, beside the error).
Created<std::string> CreateRecordSet(const Client& client, std::string_view zone,
                                     ResourceRecordSet rrset);
base::Status DeleteRecordSet(const Client& client, std::string_view zone, std::string_view name,
                             std::string_view type);
base::Status DeleteRecordSetByID(const Client& client, std::string_view zone, std::string_view id);

// Applies the changes of `patch` (REPLACE and DELETE) to `zone` in one PATCH, or, past the
// body limit, in the parts SplitPatch cuts, DELETEs first. Each PATCH is one transaction: when
// one is refused, those before it stay applied and the error says so.
base::Status PatchZoneRecordSets(const Client& client, std::string_view zone,
                                 ZonePatchRequest patch);

// The endpoint of one record set in `zone`: the zone's endpoint with rrset_name and
// rrset_type; for a name the server cannot parse, with rrsets=false instead.
std::string RecordSetEndpoint(const Client& client, std::string_view zone, RecordSetKey set);

// Splits a record-set ID "name:::type" into its two parts; "Unknown record ID format" otherwise.
base::Result<std::pair<std::string, std::string>> ParseID(std::string_view id);

}  // namespace pdns_api
