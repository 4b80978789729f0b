// The powerdns_zone_records resource: every record set of one zone as one object, its ID the
// zone's name. A refresh reads the whole zone in one GET; a set on the server that the
// configuration neither declares nor ignores is drift, which the plan removes. An apply sends
// the sets that change in one PATCH (cut only past the body limit), DELETEs first, so an A that
// becomes a CNAME, or a renamed set, changes in one step.
//
//   for (const schema::NestedObject& set : d.Get(kZoneRecordsRecordSet)) {
//     set.Get(kRecordName); set.Get(kRecordTTL); ...   // the members are powerdns_record's
//   }
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "pdns_api/client.h"
#include "schema/declarations.h"
#include "schema/resource_data.h"

namespace powerdns {

// The attributes of powerdns_zone_records. An element of record_set has name, type, ttl,
// records, disabled_records and comment (the keys of powerdns_record); one of ignore has name
// and type.
inline constexpr schema::Key<std::string> kZoneRecordsZone{"zone"};
inline constexpr schema::Key<schema::NestedObjects> kZoneRecordsRecordSet{"record_set"};
inline constexpr schema::Key<schema::NestedObjects> kZoneRecordsIgnore{"ignore"};
inline constexpr schema::Key<bool> kZoneRecordsIgnoreDnssec{"ignore_dnssec_records"};
inline constexpr schema::Key<int64_t> kZoneRecordsMaxDeletePercent{"max_delete_percent"};
inline constexpr schema::Key<std::string> kIgnoreName{"name"};
inline constexpr schema::Key<std::string> kIgnoreType{"type"};

inline constexpr int64_t kDefaultMaxDeletePercent = 30;

schema::Resource ResourcePDNSZoneRecords();

// Create writes the declared sets and removes nothing: sets already on the server that the
// configuration does not name show in the next plan, as drift.
base::Status ResourcePDNSZoneRecordsCreate(schema::ResourceData& d, const pdns_api::Client& client);
// One whole-zone GET; a zone gone leaves no ID.
base::Status ResourcePDNSZoneRecordsRead(schema::ResourceData& d, const pdns_api::Client& client);
// The sets of the prior state that the plan drops are deleted, those it adds or changes
// replaced, in one PATCH.
base::Status ResourcePDNSZoneRecordsUpdate(schema::ResourceData& d, const pdns_api::Client& client);
// Deletes the sets of the state: the zone stays, with its SOA and whatever is ignored.
base::Status ResourcePDNSZoneRecordsDelete(schema::ResourceData& d, const pdns_api::Client& client);
// The import ID is the zone's name.
base::Result<std::vector<schema::ResourceData>> ResourcePDNSZoneRecordsImport(
    schema::ResourceData& d, const pdns_api::Client& client);

// Whether `object` (a configuration, plan or state of powerdns_zone_records) leaves the set
// `name` `type` of its zone alone, neither declaring it nor deleting it: the apex SOA, a set an
// ignore rule covers, DNSSEC data while ignore_dnssec_records holds. True while the rules are
// not known yet.
bool ZoneRecordsLeavesAlone(const schema::Value& object, std::string_view name,
                            std::string_view type);

}  // namespace powerdns
